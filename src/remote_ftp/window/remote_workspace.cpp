// Widgets of the remote window below the connection panel: the transfer toolbar, the three
// columns (local pane, server pane, right panel), the status bar, and the remembered
// column widths.
#include "common/widgets/bindings.h"
#include "remote_ftp/window/remote_window.h"

#include <algorithm>

#include <QAbstractSpinBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "common/core/run_then.h"
#include "common/widgets/list_header.h"
#include "common/widgets/text_widgets.h"
#include "file_preview/preview_frame.h"
#include "files/error.h"
#include "files/file_helpers.h"
#include "remote_ftp/session/column_layout.h"

namespace kelvarin {

namespace {

// Shares every change of its width among the panes in proportion to their widths.
class ProportionalSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    // Reads the pane sizes before QSplitter lays out the new width, because the base class hands
    // the change out by stretch factors. It then rescales each pane to its old share of the room
    // left after the handles. For example, sizes {300, 400, 300} with two 8 px handles and a new
    // width of 1216 give a room of 1200 and a total of 1000, which yields 360, 480 and then 1200 -
    // 840 = 360.
    void resizeEvent(QResizeEvent *event) override
    {
        const QList<int> before = sizes();
        QSplitter::resizeEvent(event);
        long long total = 0;
        for (int s : before)
            total += s;
        // There is one handle fewer than panes; the max keeps an empty splitter at zero handles
        // instead of a negative count.
        const int handles = handleWidth() * std::max<qsizetype>(0, before.size() - 1);
        const int room = width() - handles;
        // Nothing is rescaled on the first resize, when the old width is not yet valid, or when
        // there is no room or no sized pane. In those cases the base class's layout stands.
        if (total <= 0 || room <= 0 || event->oldSize().width() <= 0)
            return;
        QList<int> scaled;
        int given = 0;
        for (qsizetype i = 0; i < before.size(); ++i) {
            // The last pane takes whatever the integer divisions left over, so the shares always
            // add up to exactly the room and no pixel is lost to rounding.
            const int share = i + 1 == before.size() ? room - given
                                                     : static_cast<int>(static_cast<long long>(before[i]) * room / total);
            scaled << share;
            given += share;
        }
        setSizes(scaled);
    }
};

// Makes a borderless frame whose object name lets the window's style sheet and lookups by name
// reach it.
QFrame *square_frame(const QString &name)
{
    auto *frame = new QFrame;
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

QLabel *strip_label(const QString &text, const QString &name, Qt::Alignment align)
{
    // The label is always centred vertically, on top of whatever horizontal alignment the caller
    // gives.
    auto *label = new QLabel(text);
    label->setObjectName(name);
    label->setAlignment(align | Qt::AlignVCenter);
    return label;
}

// A pane's heading on the left and its note on the right.
QHBoxLayout *header_strip(const QString &title, const QString &title_name, const QString &note,
                          const QString &note_name)
{
    auto *header = new QHBoxLayout;
    header->addWidget(strip_label(title, title_name, Qt::AlignLeft), 1);
    header->addWidget(strip_label(note, note_name, Qt::AlignRight));
    return header;
}

// A strip of buttons packed from the left.
QHBoxLayout *button_strip()
{
    // Zero margins keep the strip flush with the other rows of the pane's grid.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    return row;
}

// Starting widths of the list columns, in header order. The local list uses the first four and the
// server list all five, so this array must hold at least five entries.
constexpr int kColumnWidths[] = {235, 78, 90, 135, 78};
constexpr int kMinColumnWidth = 62;

// Tighter sides on the tabs: all five captions fit the panel at the window's smallest size
// and largest font, with no scroll arrows.
class CompactTabStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        // Only the horizontal padding inside each tab is replaced; every other metric comes from
        // the base style.
        if (metric == PM_TabBarTabHSpace)
            return 14;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

QPushButton *RemoteFTPWindow::_button(const QString &caption, int width, int height, std::function<void()> action)
{
    // The object name is built from the lowercased caption, with each non-letter turned into an
    // underscore. For example, "Upload →" becomes button_upload__ and "Pilih File" becomes
    // button_pilih_file.
    auto *button = new QPushButton(caption);
    QString name = QStringLiteral("button_");
    for (const QChar c : caption.toLower())
        name += c.isLetter() ? c : QLatin1Char('_');
    button->setObjectName(name);
    // The given size holds at the default font; a larger font widens the button.
    button->setMinimumSize(width, height);
    // With a fixed policy the button keeps its size hint, which is never below the given minimum,
    // and the layout never stretches it.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setFont(small_font);
    // The action is moved into the slot, and the clicked signal's checked flag is dropped. The
    // connection is tied to this window, so it ends when the window is destroyed.
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    return button;
}

void RemoteFTPWindow::_build_ui()
{
    // The central widget's grid stacks the window's sections in rows. Toolbar, workspace and
    // status bar take rows 1 to 3, and only row 2 (the three columns) stretches with the window
    // height.
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    auto *grid = new QGridLayout(central);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);
    setCentralWidget(central);
    // A style sheet set on the window reaches all of its descendants. It colours the splitter and
    // its sashes alike, and it gives a flat look to buttons whose quick_access property is true,
    // as set in _build_local_pane.
    setStyleSheet(QStringLiteral(
        "QSplitter#main_paned { background: #64748B; border: none; }"
        "QSplitter#main_paned::handle { background: #64748B; }"
        "QPushButton[quick_access=\"true\"] { background: transparent; color: palette(window-text); border: 1px solid #94A3B8;"
        "  border-radius: 0; padding: 0 4px; }"));

    // Every section must be built before the tooltip loop below, since findChildren sees only the
    // fields that exist at that moment.
    _build_connection_panel(grid);
    _build_transfer_toolbar(grid);
    _build_three_column_workspace(grid);
    _build_status_bar(grid);
    _build_context_menus();
    // A path or name longer than its field is read whole in the field's tooltip.
    for (QLineEdit *field : findChildren<QLineEdit *>()) {
        // Fields that hide their text (any echo mode but Normal) get no tooltip, so their contents
        // are never shown. The line edits inside spin boxes are skipped as well.
        if (field->echoMode() != QLineEdit::Normal || qobject_cast<QAbstractSpinBox *>(field->parent()))
            continue;
        field->setToolTip(field->text());
        // The tooltip follows every later text change. The connection's context is the field
        // itself, so the connection ends with the field.
        connect(field, &QLineEdit::textChanged, field, [field](const QString &text) { field->setToolTip(text); });
    }
}

void RemoteFTPWindow::_build_transfer_toolbar(QGridLayout *grid)
{
    // The toolbar fills row 1 of the window grid. Each entry gives a caption, a minimum width and
    // an action, and all buttons are 27 px high.
    auto *bar = square_frame(QStringLiteral("transfer_toolbar"));
    bar->setMinimumHeight(36);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 4, 8, 4);
    row->setSpacing(4);
    const struct {
        const char *caption;
        int width;
        std::function<void()> action;
    } buttons[] = {
        {"Upload →", 82, [this] { upload_selected_local(); }},
        {"← Download", 92, [this] { download_selected_remote(); }},
        {"Refresh", 68, [this] { refresh_both(); }},
        {"Buka/Edit", 76, [this] { open_current_selection(); }},
        {"Pilih File", 74, [this] { choose_upload_files(); }},
        {"Pilih Folder", 82, [this] { choose_upload_folder(); }},
        {"Dari Explorer", 92, [this] { upload_main_selection(); }},
    };
    for (const auto &b : buttons)
        row->addWidget(_button(QString::fromUtf8(b.caption), b.width, 27, b.action));
    // The stretch pushes the log-clearing button to the right end of the bar.
    row->addStretch(1);
    row->addWidget(_button(QStringLiteral("Bersihkan Log"), 88, 27, [this] { clear_log(); }));
    grid->addWidget(bar, 1, 0);
}

void RemoteFTPWindow::_build_status_bar(QGridLayout *grid)
{
    // The status bar fills row 3: a status label, then a progress bar and stop and resume buttons.
    // The last three start hidden, and nothing in this code shows them.
    auto *bar = square_frame(QStringLiteral("status_bar"));
    bar->setMinimumHeight(28);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(9, 3, 9, 3);
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("status_var"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Status texts carry paths of any length: they may be cut, the window never grows.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // bind_label ties the label to status_var, the same way the note target label is tied to
    // note_target_var in the right panel.
    bind_label(label, status_var);
    row->addWidget(label, 1);
    transfer_progress = new QProgressBar;
    transfer_progress->setObjectName(QStringLiteral("transfer_progress"));
    transfer_progress->setTextVisible(true);
    transfer_progress->hide();
    row->addWidget(transfer_progress);
    stop_button = _button(QStringLiteral("Hentikan"), 76, 22, [this] { stop_transfer(); });
    stop_button->hide();
    row->addWidget(stop_button);
    resume_button = _button(QStringLiteral("Lanjutkan"), 76, 22, [this] { resume_transfer(); });
    resume_button->hide();
    row->addWidget(resume_button);
    grid->addWidget(bar, 3, 0);
}

void RemoteFTPWindow::_build_three_column_workspace(QGridLayout *grid)
{
    main_paned = new ProportionalSplitter(Qt::Horizontal);
    main_paned->setObjectName(QStringLiteral("main_paned"));
    main_paned->setHandleWidth(8);
    main_paned->setOpaqueResize(true);
    // Because panes cannot collapse, the minimum widths 330 + 365 + 330 plus two 8 px handles hold
    // the splitter at 1041 px or more.
    main_paned->setChildrenCollapsible(false);
    local_container = square_frame(QStringLiteral("local_container"));
    remote_container = square_frame(QStringLiteral("remote_container"));
    right_container = square_frame(QStringLiteral("right_container"));
    local_container->setMinimumWidth(330);
    remote_container->setMinimumWidth(365);
    right_container->setMinimumWidth(330);
    for (QFrame *pane : {local_container, remote_container, right_container}) {
        pane->setAutoFillBackground(true);
        main_paned->addWidget(pane);
    }
    // Equal stretch factors govern the base class's first layout, before ProportionalSplitter has
    // valid old sizes to rescale.
    for (int i = 0; i < 3; ++i)
        main_paned->setStretchFactor(i, 1);
    _build_local_pane(local_container);
    _build_remote_pane(remote_container);
    _build_right_panel(right_container);
    // The layout is saved when a sash is let go.
    main_paned->installEventFilter(this);
    for (int i = 1; i < main_paned->count(); ++i)
        main_paned->handle(i)->installEventFilter(this);
    grid->addWidget(main_paned, 2, 0);
    // The restore waits 350 ms so the window has its real geometry, since
    // _restore_three_column_layout gives up below 900 px.
    QTimer::singleShot(350, this, [this] { _restore_three_column_layout(); });
}

void RemoteFTPWindow::_build_local_pane(QFrame *parent)
{
    // The local pane stacks five rows: header, quick-access buttons, navigation strip, file list
    // (the only stretching row) and the command buttons.
    auto *grid = new QGridLayout(parent);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setSpacing(3);
    grid->setRowStretch(3, 1);

    grid->addLayout(header_strip(QStringLiteral("LOKAL"), QStringLiteral("label_lokal"),
                                 QStringLiteral("Akses cepat"), QStringLiteral("label_akses_cepat")),
                    0, 0);

    auto *quick = button_strip();
    const QString home = QDir::homePath();
    const std::pair<const char *, QString> places[] = {
        {"Home", home},
        {"Desktop", QDir(home).filePath(QStringLiteral("Desktop"))},
        {"Dokumen", QDir(home).filePath(QStringLiteral("Documents"))},
        {"Unduhan", QDir(home).filePath(QStringLiteral("Downloads"))},
    };
    // A quick-access button is made only for a folder that exists as a directory. Each button
    // captures its own path by value.
    for (const auto &[caption, folder] : places) {
        if (!QFileInfo(folder).isDir())
            continue;
        auto *button = _button(QString::fromUtf8(caption), 58, 25, [this, folder] { local_navigate(folder); });
        button->setProperty("quick_access", true);
        quick->addWidget(button);
    }
    quick->addStretch(1);
    grid->addLayout(quick, 1, 0);

    grid->addLayout(_build_nav_strip(false), 2, 0);

    local_tree = _make_tree(parent, QStringLiteral("LocalPane"),
                            [this](const QString &column) { local_sort_by(column); }, false);
    local_tree->setObjectName(QStringLiteral("local_tree"));
    grid->addWidget(local_tree, 3, 0);

    // The actions follow the order of the command strip's buttons: open, new folder, new file,
    // rename, delete.
    grid->addLayout(_build_command_strip(QStringLiteral("Hapus"), {[this] { open_local_selected(); },
                                                                   [this] { local_create_folder(); },
                                                                   [this] { local_create_file(); },
                                                                   [this] { local_rename_selected(); },
                                                                   [this] { local_delete_selected(); }}),
                    4, 0);
}

void RemoteFTPWindow::_build_remote_pane(QFrame *parent)
{
    // The server pane has the same rows as the local one but no quick-access row, so the list sits
    // in row 2.
    auto *grid = new QGridLayout(parent);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setSpacing(3);
    grid->setRowStretch(2, 1);

    grid->addLayout(header_strip(QStringLiteral("SERVER"), QStringLiteral("label_server"),
                                 QStringLiteral("FTP / FTPS / SFTP"), QStringLiteral("label_protocols")),
                    0, 0);

    grid->addLayout(_build_nav_strip(true), 1, 0);

    remote_tree = _make_tree(parent, QStringLiteral("RemotePane"),
                             [this](const QString &column) { remote_sort_by(column); }, true);
    remote_tree->setObjectName(QStringLiteral("remote_tree"));
    grid->addWidget(remote_tree, 2, 0);

    grid->addLayout(_build_command_strip(QStringLiteral("Delete"), {[this] { open_remote_selected(); },
                                                                    [this] { remote_create_folder(); },
                                                                    [this] { remote_create_file(); },
                                                                    [this] { remote_rename_selected(); },
                                                                    [this] { remote_delete_selected(); }}),
                    3, 0);
}

QHBoxLayout *RemoteFTPWindow::_build_nav_strip(bool remote)
{
    // Builds, in order, an up button, a reload button, the address field and the filter field. The
    // side flag picks which handlers, bound variables and member pointers are used, and it
    // prefixes the object names with remote or local.
    auto *nav = new QHBoxLayout;
    nav->setSpacing(3);
    const QString side = remote ? QStringLiteral("remote") : QStringLiteral("local");
    nav->addWidget(_button(QStringLiteral("↑"), 28, 27, [this, remote] { remote ? remote_go_up() : local_go_up(); }));
    nav->addWidget(_button(QStringLiteral("⟳"), 28, 27,
                           [this, remote] { remote ? load_remote_directory() : load_local_directory(); }));
    auto *address = new QLineEdit;
    address->setObjectName(side + QStringLiteral("_address_entry"));
    address->setMinimumHeight(27);
    bind_line_edit(address, remote ? remote_address_var : local_address_var);
    nav->addWidget(address, 1);
    auto *filter = new QLineEdit;
    filter->setObjectName(side + QStringLiteral("_filter_entry"));
    filter->setPlaceholderText(QStringLiteral("Filter..."));
    // Equal minimum and maximum widths hold the filter at 92 px, leaving all spare width to the
    // address field.
    filter->setMinimumSize(92, 27);
    filter->setMaximumWidth(92);
    bind_line_edit(filter, remote ? remote_filter_var : local_filter_var);
    nav->addWidget(filter);
    (remote ? remote_address_entry : local_address_entry) = address;
    (remote ? remote_filter_entry : local_filter_entry) = filter;
    return nav;
}

QHBoxLayout *RemoteFTPWindow::_build_command_strip(const QString &delete_caption,
                                                   const std::vector<std::function<void()>> &actions)
{
    // Always makes five buttons. An action that is missing from the vector, or empty, is replaced
    // with a call to _not_available carrying the button's caption. For example, passing three
    // actions leaves Rename and the delete button reporting _not_available.
    auto *commands = button_strip();
    const std::pair<QString, int> buttons[] = {{QStringLiteral("Buka"), 50}, {QStringLiteral("Folder+"), 58},
                                               {QStringLiteral("File+"), 50}, {QStringLiteral("Rename"), 58},
                                               {delete_caption, 52}};
    // i walks the actions vector in step with the buttons table.
    std::size_t i = 0;
    for (const auto &[text, width] : buttons) {
        std::function<void()> action = i < actions.size() && actions[i] ? actions[i]
                                                                        : std::function<void()>([this, text] { _not_available(text); });
        commands->addWidget(_button(text, width, 25, std::move(action)));
        ++i;
    }
    commands->addStretch(1);
    return commands;
}

QTreeView *RemoteFTPWindow::_make_tree(QFrame *parent, const QString &style_prefix,
                                       std::function<void(const QString &)> sort_callback, bool remote)
{
    // The list shows one of the window's two entry models. The view's own sorting stays off, and a
    // header click is passed to sort_callback instead.
    auto *list = new QTreeView(parent);
    list->setProperty("pane_style", style_prefix);
    if (remote)
        list->setModel(remote_entries);
    else
        list->setModel(local_entries);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSortingEnabled(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setTextElideMode(Qt::ElideRight);
    // Always-on scroll bars keep the viewport width constant, so the widths of the other columns
    // do not shift when rows are added.
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView *header = list->header();
    setup_list_header(header, kMinColumnWidth);
    // The server list has one more column than the local list; each count must stay within
    // kColumnWidths.
    const int columns = remote ? 5 : 4;
    for (int c = 0; c < columns; ++c)
        header->resizeSection(c, kColumnWidths[c]);
    connect(header, &QHeaderView::sectionClicked, this, [sort_callback = std::move(sort_callback)](int section) {
        // QList::value returns an empty string for a section outside entry_column_ids, so the
        // callback then gets an empty column id.
        sort_callback(entry_column_ids().value(section));
    });
    // The name column takes the spare width of the list.
    list->viewport()->installEventFilter(this);
    return list;
}

void RemoteFTPWindow::_build_right_panel(QFrame *parent)
{
    // The right panel holds a header over a tab widget. Each page is recorded in right_tab_pages_
    // under its RightTab value, so other code can find a page by enum rather than by tab index.
    auto *grid = new QGridLayout(parent);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setSpacing(3);
    grid->setRowStretch(1, 1);

    QHBoxLayout *header = header_strip(QStringLiteral("DETAIL & PREVIEW"), QStringLiteral("label_detail_preview"),
                                       QStringLiteral("Lokal / Server"), QStringLiteral("label_lokal_server"));
    header->setContentsMargins(2, 0, 2, 0);
    grid->addLayout(header, 0, 0);

    right_tabs = new QTabWidget;
    right_tabs->setObjectName(QStringLiteral("right_tabs"));
    auto *tab_style = new CompactTabStyle;
    // setStyle does not take ownership, so the style is parented to the tab widget and is deleted
    // with it.
    tab_style->setParent(right_tabs);
    right_tabs->tabBar()->setStyle(tab_style);
    grid->addWidget(right_tabs, 1, 0);

    auto *detail_tab = new QWidget;
    auto *detail_layout = new QVBoxLayout(detail_tab);
    detail_layout->setContentsMargins(7, 7, 7, 7);
    detail_box = new QTextEdit;
    detail_box->setObjectName(QStringLiteral("detail_box"));
    detail_box->setReadOnly(true);
    detail_box->setAcceptRichText(false);
    detail_box->setLineWrapMode(QTextEdit::WidgetWidth);
    // The box starts with the current detail text and then follows each change. The QPointer lets
    // the watcher skip updates once the box has been destroyed while detail_var lives on.
    detail_box->setPlainText(detail_var.get());
    detail_var.watch([box = QPointer<QTextEdit>(detail_box)](const QString &text) {
        if (box)
            box->setPlainText(text);
    });
    detail_layout->addWidget(detail_box);
    right_tabs->addTab(detail_tab, QStringLiteral("Detail"));
    right_tab_pages_[std::size_t(RightTab::Detail)] = detail_tab;

    auto *preview_tab = new QWidget;
    auto *preview_layout = new QVBoxLayout(preview_tab);
    preview_layout->setContentsMargins(0, 0, 0, 0);
    // The preview frame is created without a parent; adding it to the layout reparents it to the
    // tab page.
    preview = new UniversalPreviewFrame(nullptr, ui_font.pointSize(), 0);
    preview->setObjectName(QStringLiteral("preview"));
    preview_layout->addWidget(preview);
    right_tabs->addTab(preview_tab, QStringLiteral("Preview"));
    right_tab_pages_[std::size_t(RightTab::Preview)] = preview_tab;

    auto *editor_tab = new QWidget;
    auto *editor_layout = new QVBoxLayout(editor_tab);
    editor_layout->setContentsMargins(7, 4, 7, 6);
    editor_layout->setSpacing(4);
    // Messages and long paths wrap (inside the path too) rather than being cut.
    editor_info = new WrappingLabel(QStringLiteral("Pilih file teks lokal/server."));
    editor_info->setObjectName(QStringLiteral("editor_info"));
    editor_info->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    editor_layout->addWidget(editor_info);
    editor = new QPlainTextEdit;
    editor->setObjectName(QStringLiteral("editor"));
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor->setUndoRedoEnabled(true);
    // The editor starts read-only, with undo available once it is writable.
    editor->setReadOnly(true);
    editor_layout->addWidget(editor, 1);
    auto *editor_buttons = button_strip();
    editor_buttons->addWidget(_button(QStringLiteral("Simpan"), 58, 25, [this] { save_editor(); }));
    editor_buttons->addWidget(_button(QStringLiteral("Muat Ulang"), 78, 25, [this] { reload_editor(); }));
    editor_buttons->addWidget(_button(QStringLiteral("Tutup"), 52, 25, [this] { close_editor(); }));
    editor_buttons->addStretch(1);
    editor_layout->addLayout(editor_buttons);
    right_tabs->addTab(editor_tab, QStringLiteral("Editor"));
    right_tab_pages_[std::size_t(RightTab::Editor)] = editor_tab;

    auto *note_tab = new QWidget;
    auto *note_layout = new QVBoxLayout(note_tab);
    note_layout->setContentsMargins(7, 7, 7, 7);
    note_layout->setSpacing(4);
    auto *note_target = new QLabel;
    note_target->setObjectName(QStringLiteral("note_target_var"));
    note_target->setTextFormat(Qt::PlainText);
    note_target->setWordWrap(true);
    // The word-wrapped target label is capped at 420 px wide, so a long note target wraps instead
    // of widening the panel.
    note_target->setMaximumWidth(420);
    note_target->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bind_label(note_target, note_target_var);
    note_layout->addWidget(note_target);
    note_box = new QPlainTextEdit;
    note_box->setObjectName(QStringLiteral("note_box"));
    note_box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    note_layout->addWidget(note_box, 1);
    auto *save_note = _button(QStringLiteral("Simpan Catatan"), 98, 26,
                              [this] { save_current_note(); });
    note_layout->addWidget(save_note, 0, Qt::AlignLeft);
    right_tabs->addTab(note_tab, QStringLiteral("Catatan"));
    right_tab_pages_[std::size_t(RightTab::Notes)] = note_tab;

    auto *log_tab = new QWidget;
    auto *log_layout = new QVBoxLayout(log_tab);
    log_layout->setContentsMargins(7, 7, 7, 7);
    log_box = new QPlainTextEdit;
    log_box->setObjectName(QStringLiteral("log_box"));
    log_box->setReadOnly(true);
    log_box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_layout->addWidget(log_box);
    right_tabs->addTab(log_tab, QStringLiteral("Log"));
    right_tab_pages_[std::size_t(RightTab::Log)] = log_tab;
    // The Detail tab is shown first.
    right_tabs->setCurrentIndex(0);
}

// ---------------------------------------------------------------- column layout

QString RemoteFTPWindow::_three_column_layout_path() const
{
    // The layout file sits in the application data directory.
    return QDir(app_data_dir()).filePath(QStringLiteral("wendrel_three_column_layout.json"));
}

void RemoteFTPWindow::_restore_three_column_layout()
{
    // The file is read on a worker; the sashes move here once it has been.
    run_then(this, [path = _three_column_layout_path()] { return read_column_layout(path); },
             [this](const ColumnLayout &layout) {
                 // The window may have closed or lost its splitter while the file was being read,
                 // so the result is then dropped.
                 if (closed_ || !main_paned)
                     return;
                 // Activating the grid first makes main_paned's width current before it is read.
                 if (centralWidget() && centralWidget()->layout())
                     centralWidget()->layout()->activate();
                 const int width = main_paned->width();
                 // Below 900 px no saved layout is applied, and the splitter keeps its own sizes.
                 if (width < 900)
                     return;
                 auto [first, second] = sash_positions(width, layout);
                 // Each sash goes as far as the panes' minimum widths let it, the first one first.
                 const int handle = main_paned->handleWidth();
                 const int min_local = local_container->minimumWidth();
                 const int min_remote = remote_container->minimumWidth();
                 const int min_right = right_container->minimumWidth();
                 // The std::max calls keep each clamp's upper bound at or above its lower bound,
                 // as std::clamp requires. For example, at width 1200 with 8 px handles and
                 // minimums 330/365/330, first must lie in [330, 489]. Second is then pinned to
                 // 862, giving sizes {489, 365, 330}, which add up to 1200 with the handles.
                 first = std::clamp(first, min_local, std::max(min_local, width - 2 * handle - min_remote - min_right));
                 second = std::clamp(second, first + handle + min_remote,
                                     std::max(first + handle + min_remote, width - handle - min_right));
                 main_paned->setSizes({first, second - first - handle, width - second - handle});
             });
}

void RemoteFTPWindow::_save_three_column_layout()
{
    // Saves each sash as a fraction of the splitter width. Nothing is written when the splitter is
    // under 100 px wide or holds fewer than three panes.
    const int width = main_paned->width();
    if (width < 100 || main_paned->count() < 3)
        return;
    try {
        // handle(1) lies between the local and server panes and handle(2) between the server pane
        // and the right panel. Their x positions divided by the width give the two fractions.
        write_column_layout(_three_column_layout_path(), static_cast<double>(main_paned->handle(1)->x()) / width,
                            static_cast<double>(main_paned->handle(2)->x()) / width);
    } catch (const Error &e) {
        // The columns stay as they are; only remembering them failed.
        _log(QStringLiteral("Lebar kolom tidak dapat disimpan: ") + e.message());
    }
}

}  // namespace kelvarin
