// Widgets of the explorer window and how the user reaches the actions.
#include "explorer_window.h"
#include "common/widgets/bindings.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QDir>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <utility>

#include "common/widgets/list_header.h"
#include "common/widgets/look.h"
#include "common/widgets/text_widgets.h"
#include "file_preview/preview_frame.h"

namespace kelvarin {

// Gives every row of the list the same height, which the font size decides, and draws
// hidden items dimmed.
class RowHeightDelegate : public QStyledItemDelegate {
public:
    // Keeps the row model pointer for looking up each painted row's path; the pointer is read on
    // every paint, so the model has to stay alive as long as this delegate, which the list view
    // owns as its parent.
    RowHeightDelegate(const FileListModel *rows, QObject *parent)
        : QStyledItemDelegate(parent), rows_(rows)
    {
    }
    // Row height in pixels handed to every row; _set_row_height writes it and relayouts the list,
    // and until then rows are 32 high.
    int height = 32;

    // Keeps the width the base delegate computes but replaces its height, so every row reports the
    // same height, which matches the list's uniform row heights setting.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(height);
        return size;
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // An index whose row the model does not have gets the plain style and is neither looked up
        // nor cached.
        if (index.row() < 0 || index.row() >= rows_->rowCount())
            return;
        const QString &path = rows_->at(index.row()).path;
        // Asked once per path while it is shown: the test may read the disk on Windows.
        auto known = hidden_.constFind(path);
        // The cache is keyed by full path and is never refreshed per entry, so a path keeps the
        // dimming it had when first seen until the whole cache is emptied.
        if (known == hidden_.constEnd()) {
            // Bounds the cache: with 4097 paths stored, the next unseen path empties the map and
            // becomes its only entry, so at most one disk test per path runs between clears.
            if (hidden_.size() > 4096)
                hidden_.clear();
            known = hidden_.insert(path, is_hidden_item(path));
        }
        // Only the text colour changes; selected rows still take their colours from the list's
        // style sheet.
        if (*known)
            option->palette.setColor(QPalette::Text, QColor(0x8A, 0x90, 0x99));
    }

private:
    const FileListModel *rows_;
    // Mutable because Qt calls initStyleOption through a const method, yet the cache must fill
    // while painting.
    mutable QHash<QString, bool> hidden_;
};

// Keeps the details pane at its start width until the user drags the divider, then at the
// user's width; extra pane width goes 4 : 1 to the list and the details. Content asking
// for a new layout never moves the divider.
class SharingSplitter : public QSplitter {
public:
    // second_ starts as the details pane width requested by the caller; the handler below runs
    // when a splitter handle is moved and turns the dragged width into the new base.
    explicit SharingSplitter(int start_second) : QSplitter(Qt::Horizontal), second_(start_second)
    {
        connect(this, &QSplitter::splitterMoved, this, [this] {
            // Records only with both panes present and shown, so the dragged width and the window
            // width it belongs to are read together and share() can scale from that pair.
            if (count() == 2 && isVisible()) {
                reference_width_ = width();
                second_ = sizes().value(1);
            }
        });
    }

    // Applies the rule at the current width; the first call while shown fixes the width
    // the start size belongs to.
    void share()
    {
        // Nothing to share with other than two panes, or before the splitter is shown with a real
        // width; the first call that passes sets the reference.
        if (count() != 2 || !isVisible() || width() <= 0)
            return;
        // The handle takes its width out of what the panes share, so the two sizes always add up
        // to room.
        const int room = width() - handleWidth();
        const int first_min = widget(0)->minimumSizeHint().width();
        const int second_min = widget(1)->minimumSizeHint().width();
        // reference_width_ is -1 until the first shown call, which ties the start width to the
        // width the splitter has at that moment.
        if (reference_width_ < 0) {
            // Starts at the given width, or at what the details need if that is more.
            reference_width_ = width();
            second_ = std::max(second_, second_min);
        }
        // One fifth of any change from the reference width goes to the details pane. With 390 at
        // reference 1000 and the splitter at 1500, details get 390 + 500 / 5 = 490, so the list
        // takes 400 of the 500 extra pixels; at 800 details get 390 - 40 = 350.
        int second = second_ + (width() - reference_width_) / 5;
        // Clamps details between their minimum and what leaves the list its minimum; when the room
        // is too small for both, the max applied last lets the details minimum win.
        second = std::max(second_min, std::min(second, room - first_min));
        // Calls setSizes only when the split differs, so repeated calls at the same width change
        // nothing.
        if (sizes() != QList<int>{room - second, second})
            setSizes({room - second, second});
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // Lets the base class handle the resize first, so share() reads the new width().
        QSplitter::resizeEvent(event);
        share();
    }

    bool event(QEvent *event) override
    {
        // The base class handles the event first. share() then rebuilds the split from second_ and
        // the reference width, neither of which a layout request changes, so new content gives the
        // same divider position.
        const bool handled = QSplitter::event(event);
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
            share();
        return handled;
    }

private:
    // -1 until share() first runs while shown; after that it changes only when the user drags the
    // divider.
    int reference_width_ = -1;
    // Details pane width that belongs to reference_width_; the start width, raised to the details
    // minimum on the first share, or the last dragged width.
    int second_;
};

// Asks for the height its wrapped content needs; given less, it scrolls. The content
// always has the viewport's width (no sideways scrolling) and at least its height.
class FittingScrollArea : public QScrollArea {
public:
    // When `owner_decides_bar`, the owner sets the vertical scroll bar policy itself.
    explicit FittingScrollArea(bool owner_decides_bar = false) : owner_decides_bar_(owner_decides_bar)
    {
        // Both bars start off; fit_content switches the vertical bar on only when the content is
        // too tall, and the horizontal bar never shows because the content is always resized to
        // the viewport width.
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Height for width lets parent layouts ask how tall the area wants to be at the width they
        // offer.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Passes the question to the content widget, giving 0 when no content is set.
        return widget() ? widget()->heightForWidth(width) : 0;
    }
    QSize sizeHint() const override
    {
        // Width from the content's own hint, height from the content at that width, so a wrapped
        // label asks for the height its lines need at its preferred width.
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        return {content.width(), heightForWidth(content.width())};
    }
    QSize minimumSizeHint() const override
    {
        // Four average characters wide and one line high: a parent can shrink the area far below
        // its content, and the content then scrolls.
        return {fontMetrics().averageCharWidth() * 4, fontMetrics().height()};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // Base class first, so width(), height() and the viewport size are current when the
        // content is fitted.
        QScrollArea::resizeEvent(event);
        fit_content();
    }
    // New text or font in the content: the scroll range and our own height follow.
    bool viewportEvent(QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest) {
            // Refits first so the scroll range matches the new content, then updateGeometry makes
            // the parent layout ask heightForWidth again.
            fit_content();
            updateGeometry();
        }
        return QScrollArea::viewportEvent(event);
    }

public:
    // Chooses the vertical bar unless the owner does, then resizes the content to the inner width
    // and at least the viewport height; an area without content is left as it is.
    void fit_content()
    {
        QWidget *content = widget();
        if (!content)
            return;
        if (!owner_decides_bar_) {
            // Measures the content at the full width, without a bar, and turns the bar on only if
            // that height exceeds the area's own height.
            const bool scrolls = content_height(width()) > height();
            setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        }
        // Reads the policy back rather than reusing the test above, so a bar set by the owner is
        // honoured the same way.
        const bool scrolls = verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
        // Example: area 300 wide with a bar whose hint is 14 gives inner 286; content capped at
        // 430 stays 286. Without scrolling, the content is made at least as tall as the viewport
        // so it fills the visible area.
        const int inner = width() - (scrolls ? verticalScrollBar()->sizeHint().width() : 0);
        const int content_width = std::min(inner, content->maximumWidth());
        content->resize(content_width, std::max(content_height(content_width),
                                                scrolls ? 0 : viewport()->height()));
    }

    // Height the content needs at a given width: its height for width when it has one and the
    // answer is not negative, otherwise the height of its minimum size hint. Callers must have set
    // a content widget, since it is used without a check.
    int content_height(int width) const
    {
        QWidget *content = widget();
        const int h = content->hasHeightForWidth() ? content->heightForWidth(width) : -1;
        return h >= 0 ? h : content->minimumSizeHint().height();
    }

private:
    // True for the sidebar, whose owner has to widen the sidebar by the bar's width and therefore
    // sets the bar policy itself.
    bool owner_decides_bar_;
};

namespace {

// Widths in column order at 12 pt; _apply_layout_sizes scales the non-stretching ones with the
// font and keeps the stretching ones as given.
constexpr int kColumnWidths[] = {360, 100, 120, 165, 420};
// The two true entries mark the columns that share the list's spare width in _stretch_columns; the
// division there relies on at least one being true.
constexpr bool kColumnStretches[] = {true, false, false, false, true};
// No column base is ever set below this, whether it comes from a user drag or from the font.
constexpr int kMinColumnWidth = 80;

// Scroll bars whose thumb stands out from the track; `scope` narrows them to one widget.
QString scroll_bar_style(const QString &track, const QString &thumb, const QString &hover,
                         const QString &scope = QString())
{
    // %1, %2 and %3 are the track, thumb and hover colours. Zero-sized add-line and sub-line rules
    // remove the arrow buttons, and the transparent pages show the track.
    QString sheet = QStringLiteral(
        "@ QScrollBar:horizontal { height: 14px; background: %1; border: none; margin: 0; }"
        "@ QScrollBar:vertical { width: 14px; background: %1; border: none; margin: 0; }"
        "@ QScrollBar::handle { background: %2; border-radius: 4px; margin: 3px; }"
        "@ QScrollBar::handle:horizontal { min-width: 28px; }"
        "@ QScrollBar::handle:vertical { min-height: 28px; }"
        "@ QScrollBar::handle:hover, @ QScrollBar::handle:pressed { background: %3; }"
        "@ QScrollBar::add-line, @ QScrollBar::sub-line { width: 0; height: 0; border: none; }"
        "@ QScrollBar::add-page, @ QScrollBar::sub-page { background: none; }")
                        .arg(track, thumb, hover);
    // Each "@ " marker becomes the scope and a space, or disappears: with scope "QTreeView#tree",
    // "@ QScrollBar:vertical" becomes "QTreeView#tree QScrollBar:vertical", so the rules apply
    // only to that list's bars.
    return sheet.replace(QStringLiteral("@ "), scope.isEmpty() ? QString() : scope + QLatin1Char(' '));
}

// One sheet for the whole window, with its colours picked by dark. The placeholders %1 to %8 take
// panel, field, field border, text, button, hover, disabled and link hover, in that order.
QString window_style(bool dark)
{
    const QString panel = dark ? QStringLiteral("#2B2B2B") : QStringLiteral("#DBDBDB");
    const QString field = dark ? QStringLiteral("#343638") : QStringLiteral("#F9F9FA");
    const QString field_border = dark ? QStringLiteral("#565B5E") : QStringLiteral("#979DA2");
    const QString text = dark ? QStringLiteral("#DCE4EE") : QStringLiteral("#1A1A1A");
    const QString button = dark ? QStringLiteral("#1F6AA5") : QStringLiteral("#3B8ED0");
    const QString button_hover = dark ? QStringLiteral("#144870") : QStringLiteral("#36719F");
    const QString disabled = dark ? QStringLiteral("#4A4D50") : QStringLiteral("#A9B4BF");
    return scroll_bar_style(dark ? QStringLiteral("#2B2B2B") : QStringLiteral("#E5E7EB"),
                            dark ? QStringLiteral("#7A7F85") : QStringLiteral("#8A9099"),
                            dark ? QStringLiteral("#A0A5AB") : QStringLiteral("#5F6670")) +
           QStringLiteral(
               "QFrame#toolbar, QFrame#sidebar, QFrame#status_bar, QWidget#sidebar_viewport,"
               "  QWidget#sidebar_content { background: %1; }"
               "QLineEdit { background: %2; color: %4; border: 2px solid %3; border-radius: 6px;"
               "  padding: 0 6px; }"
               "QPushButton { background: %5; color: #FFFFFF; border: none; border-radius: 6px;"
               "  padding: 0 4px; }"
               "QPushButton:hover { background: %6; }"
               "QPushButton:pressed { background: %6; }"
               "QPushButton:disabled { background: %7; color: #E5E7EB; }"
               "QPushButton[sidebar_link=\"true\"] { background: transparent; color: %4;"
               "  text-align: left; padding: 0 8px; border-radius: 6px; }"
               "QPushButton[sidebar_link=\"true\"]:hover,"
               "QPushButton[sidebar_link=\"true\"]:pressed { background: %8; }"
               "QTabWidget#detail_tabs::pane { border: 1px solid %3; border-radius: 4px; }")
        .arg(panel, field, field_border, text, button, button_hover, disabled,
             dark ? QStringLiteral("#404040") : QStringLiteral("#D9D9D9"));
}

}  // namespace

// The list keeps its own light look in both modes. Its font is part of the sheet: a
// style sheet on the list would otherwise reset the heading font when it is polished.
QString list_style(int size)
{
    // The same font text goes into the list, its header and its header sections, so repolishing
    // with this sheet keeps all three at the chosen size.
    const QString font = ui_font_css(size);
    return scroll_bar_style(QStringLiteral("#E5E7EB"), QStringLiteral("#8A9099"),
                            QStringLiteral("#5F6670"), QStringLiteral("QTreeView#tree")) +
           QStringLiteral(
               "QTreeView#tree { background: #FFFFFF; alternate-background-color: #FFFFFF;"
               "  color: #111827; border: none; selection-background-color: #1D4ED8;"
               "  selection-color: #FFFFFF; outline: 0; ") + font + QStringLiteral(" }"
               "QTreeView#tree::item:selected { background: #1D4ED8; color: #FFFFFF; }"
               "QTreeView#tree QHeaderView { background: #DDE7F5; ") + font + QStringLiteral(" }"
               "QTreeView#tree QHeaderView::section { background: #DDE7F5; color: #111827;"
               "  border: none; border-right: 1px solid #C3CFE2; padding: 4px 6px; ") + font + QStringLiteral(" }");
}

namespace {

// The width given is a floor: a larger font widens the button rather than cut its caption.
QPushButton *make_button(const QString &text, const QString &object_name, int width)
{
    // Every toolbar and editor button is made here: Fixed policy so layouts never stretch it, a
    // caption floor of the given width by 36 high, and focus by Tab only, so clicking it leaves
    // keyboard focus where it was, for example in the list.
    auto *button = new QPushButton(text);
    button->setObjectName(object_name);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    set_caption_floor(button, width, 36);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

}  // namespace

// Builds the window grid: row 0 the toolbar across both columns, row 1 the sidebar and main area,
// row 2 the status bar. Row 1 and column 1 stretch, so spare space goes to the main area.
void Kelvarin::_build_layout()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    window_grid = new QGridLayout(central);
    window_grid->setContentsMargins(0, 0, 0, 0);
    window_grid->setSpacing(0);
    window_grid->setRowStretch(1, 1);
    window_grid->setColumnStretch(1, 1);
    setCentralWidget(central);
    // Lightness runs from 0 to 255, so a window colour below the middle picks the dark sheet; the
    // choice is made once, while building.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    setStyleSheet(window_style(dark));

    // The order matters: each part adds itself to window_grid, the main area builds split_pane
    // before its details panel is added to it, and apply_font_size runs last, after every widget
    // it sizes exists.
    _build_toolbar();
    _build_sidebar();
    _build_main_area();
    _build_status_bar();
    _build_context_menu();
    apply_font_size(font_size);
}

void Kelvarin::_build_toolbar()
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("toolbar"));
    toolbar_layout = new QHBoxLayout(bar);
    // 10 above, 10 below and the 36 strut give the toolbar its 56 height.
    toolbar_layout->setContentsMargins(0, 10, 0, 10);
    toolbar_layout->setSpacing(0);
    // 56 high, more when a large font needs it.
    toolbar_layout->addStrut(36);
    toolbar_ = bar;
    // The window's eventFilter refits the search field whenever the toolbar is resized.
    bar->installEventFilter(this);
    // Puts fixed gaps on both sides of each widget; only the address field is added with a
    // stretch, so it takes the width left over.
    auto add = [this](QWidget *w, int left, int right, int stretch = 0) {
        toolbar_layout->addSpacing(left);
        toolbar_layout->addWidget(w, stretch);
        toolbar_layout->addSpacing(right);
    };

    back_button = make_button(QStringLiteral("←"), QStringLiteral("back_button"), 40);
    forward_button = make_button(QStringLiteral("→"), QStringLiteral("forward_button"), 40);
    auto *up = make_button(QStringLiteral("↑"), QStringLiteral("button_go_up"), 40);
    auto *reload = make_button(QStringLiteral("⟳"), QStringLiteral("button_refresh"), 40);
    auto *home = make_button(QStringLiteral("⌂"), QStringLiteral("button_home"), 40);
    connect(back_button, &QPushButton::clicked, this, &Kelvarin::go_back);
    connect(forward_button, &QPushButton::clicked, this, &Kelvarin::go_forward);
    connect(up, &QPushButton::clicked, this, &Kelvarin::go_up);
    connect(reload, &QPushButton::clicked, this, &Kelvarin::refresh);
    // Home goes to the user's home folder as it is when clicked, through the same navigate used by
    // the sidebar links.
    connect(home, &QPushButton::clicked, this, [this] { navigate(QDir::homePath()); });
    add(back_button, 10, 4);
    add(forward_button, 4, 4);
    add(up, 4, 4);
    add(reload, 4, 4);
    add(home, 4, 4);

    address_entry = new QLineEdit;
    address_entry->setObjectName(QStringLiteral("address_entry"));
    address_entry->setMinimumHeight(36);
    // Keeps the field in step with address_var through the shared binding helper.
    bind_line_edit(address_entry, address_var);
    add(address_entry, 8, 8, 1);

    search_entry = new QLineEdit;
    search_entry->setObjectName(QStringLiteral("search_entry"));
    search_entry->setMinimumHeight(36);
    // Start width only; _fit_search_entry sets the fixed width again from the toolbar width and
    // the font size.
    search_entry->setFixedWidth(280);  // see _fit_search_entry
    search_entry->setPlaceholderText(QStringLiteral("Cari nama file/folder..."));
    bind_line_edit(search_entry, search_var);
    add(search_entry, 0, 8);
    auto *search_button = make_button(QStringLiteral("Cari"), QStringLiteral("button_cari"), 70);
    connect(search_button, &QPushButton::clicked, this, &Kelvarin::start_search);
    add(search_button, 0, 6);
    stop_search_button_ =
        make_button(QStringLiteral("Hentikan"), QStringLiteral("button_hentikan"), 90);
    stop_search_button_->hide();
    connect(stop_search_button_, &QPushButton::clicked, this, &Kelvarin::stop_search);
    add(stop_search_button_, 0, 6);
    auto *wendrel = make_button(QStringLiteral("Show Wendrel Windows"),
                                QStringLiteral("button_show_wendrel_windows"), 175);
    connect(wendrel, &QPushButton::clicked, this, &Kelvarin::show_wendrel_window);
    add(wendrel, 0, 8);

    auto *smaller = make_button(QStringLiteral("−"), QStringLiteral("button_font_smaller"), 38);
    auto *size_label = new QLabel;
    size_label->setObjectName(QStringLiteral("font_size_var"));
    // At least 55 wide so the size value does not shift the buttons beside it; its height follows
    // the toolbar.
    set_caption_floor(size_label, 55, 0);
    size_label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    size_label->setAlignment(Qt::AlignCenter);
    bind_label(size_label, font_size_var);
    auto *larger = make_button(QStringLiteral("+"), QStringLiteral("button_font_larger"), 38);
    // Each click changes the font size by one step in its direction.
    connect(smaller, &QPushButton::clicked, this, [this] { adjust_font_size(-1); });
    connect(larger, &QPushButton::clicked, this, [this] { adjust_font_size(+1); });
    add(smaller, 2, 2);
    add(size_label, 2, 2);
    add(larger, 2, 10);

    // Spans both grid columns, above the sidebar and the main area.
    window_grid->addWidget(bar, 0, 0, 1, 2);
}

void Kelvarin::_build_sidebar()
{
    sidebar = new QFrame;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    // setFixedWidth pins the sidebar, so the grid never stretches it; _fit_sidebar replaces this
    // width.
    sidebar->setFixedWidth(220);  // wider only when a caption needs it: _fit_sidebar
    // Large fonts make the column taller than a short window: it scrolls then.
    auto *frame_layout = new QVBoxLayout(sidebar);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    // Owner-decided bar: _fit_sidebar has to know whether the bar shows before it sets the sidebar
    // width.
    sidebar_scroll_ = new FittingScrollArea(true);
    sidebar_scroll_->setObjectName(QStringLiteral("sidebar_scroll"));
    // The viewport is named so the window sheet gives it the panel background.
    sidebar_scroll_->viewport()->setObjectName(QStringLiteral("sidebar_viewport"));
    frame_layout->addWidget(sidebar_scroll_);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("sidebar_content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Each item with its own gaps: left, above, right, below.
    auto add = [column](QWidget *w, int left, int above, int right, int below) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(left, above, right, below);
        row->setSpacing(0);
        row->addWidget(w);
        column->addLayout(row);
    };
    auto heading = [&](const QString &text, const QString &name, int above) {
        auto *label = new QLabel(text);
        label->setObjectName(name);
        label->setProperty("heading", true);
        add(label, 16, above, 0, 8);
    };
    // The target is captured by value, so each link keeps its own folder after the loop moves on.
    auto link = [&](const QString &text, const QString &name, const QString &target) {
        auto *button = new QPushButton(text);
        button->setObjectName(name);
        button->setProperty("sidebar_link", true);
        // No width floor, only 32 high; Expanding lets links fill the sidebar's width.
        set_caption_floor(button, 0, 32);
        button->setFocusPolicy(Qt::TabFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(button, &QPushButton::clicked, this, [this, target] { navigate(target); });
        add(button, 8, 2, 8, 2);
    };

    heading(QStringLiteral("Akses Cepat"), QStringLiteral("heading_akses_cepat"), 18);
    // Only folders that exist now get a link; the list is not updated later.
    const QString home = QDir::homePath();
    if (QFileInfo(home).isDir())
        link(QStringLiteral("Home"), QStringLiteral("link_home"), home);
    // Folders named as below inside the home folder; each existing one gets an object name from
    // its lowercased name, such as "link_downloads".
    for (const char *name : {"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music"}) {
        const QString text = QString::fromLatin1(name);
        const QString target = QDir(home).filePath(text);
        if (QFileInfo(target).isDir())
            link(text, QStringLiteral("link_") + text.toLower(), target);
    }

    heading(QStringLiteral("Drive"), QStringLiteral("heading_drive"), 20);
    // All drive links share one object name; each one navigates to its own drive path, shown with
    // native separators.
    for (const QString &drive : _get_drives())
        link(QDir::toNativeSeparators(drive), QStringLiteral("drive_button"), drive);

    heading(QStringLiteral("Opsi"), QStringLiteral("heading_opsi"), 20);
    // Check box captions wrap rather than widen the sidebar.
    auto *hidden = new WrappingCheckBox(QStringLiteral("Tampilkan file tersembunyi"));
    hidden->setObjectName(QStringLiteral("show_hidden_var"));
    // Ties the box to show_hidden_var, whose value the reload reads.
    bind_check_box(hidden, show_hidden_var);
    // The list follows the box at once; unsaved editor text stays.
    connect(hidden, &QCheckBox::toggled, this, [this] { _reload(); });
    // A margin on the right too: wrapped captions must not touch the list.
    add(hidden, 16, 6, 8, 6);
    auto *recursive = new WrappingCheckBox(QStringLiteral("Cari hingga subfolder"));
    recursive->setObjectName(QStringLiteral("recursive_search_var"));
    // Bound to recursive_search_var; unlike the hidden-files box, toggling it reloads nothing.
    bind_check_box(recursive, recursive_search_var);
    add(recursive, 16, 6, 8, 6);

    auto *new_folder = new QPushButton(QStringLiteral("Folder Baru"));
    new_folder->setObjectName(QStringLiteral("button_folder_baru"));
    set_caption_floor(new_folder, 0, 36);
    new_folder->setFocusPolicy(Qt::TabFocus);
    connect(new_folder, &QPushButton::clicked, this, &Kelvarin::create_folder);
    // Wider side gaps than the links (12 each) and a 20 gap above set the action buttons apart.
    add(new_folder, 12, 20, 12, 4);
    auto *new_file = new QPushButton(QStringLiteral("File Teks Baru"));
    new_file->setObjectName(QStringLiteral("button_file_teks_baru"));
    set_caption_floor(new_file, 0, 36);
    new_file->setFocusPolicy(Qt::TabFocus);
    connect(new_file, &QPushButton::clicked, this, &Kelvarin::create_text_file);
    add(new_file, 12, 4, 12, 4);
    // The stretch keeps the items at the top when the column is shorter than the sidebar.
    column->addStretch(1);
    // Set after the column is filled, so the area sees the finished content.
    sidebar_scroll_->setWidget(content);
    // The window's eventFilter refits the sidebar when its height changes.
    sidebar->installEventFilter(this);

    window_grid->addWidget(sidebar, 1, 0);
}

void Kelvarin::_build_main_area()
{
    main_area = new QFrame;
    main_area->setObjectName(QStringLiteral("main_area"));
    auto *grid = new QGridLayout(main_area);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // Row 1, the split pane, takes all extra height; the command bar stays at its own height.
    grid->setRowStretch(1, 1);

    auto *command_bar = new QFrame;
    command_bar->setObjectName(QStringLiteral("command_bar"));
    command_bar_layout = new QHBoxLayout(command_bar);
    command_bar_layout->setContentsMargins(6, 8, 0, 8);
    command_bar_layout->setSpacing(0);
    // Strut keeps the bar at least 32 high inside its 8-pixel margins.
    command_bar_layout->addStrut(32);
    // Caption and member function pairs; the loop below makes one button per pair in this order.
    const std::pair<const char *, void (Kelvarin::*)()> commands[] = {
        {"Copy", &Kelvarin::copy_selected},     {"Cut", &Kelvarin::cut_selected},
        {"Paste", &Kelvarin::paste_items},      {"Rename", &Kelvarin::rename_selected},
        {"Hapus", &Kelvarin::delete_selected},  {"Buka", &Kelvarin::open_selected},
        {"Pilih Semua", &Kelvarin::select_all}};
    for (const auto &[text, action] : commands) {
        const QString caption = QString::fromUtf8(text);
        auto *button = new QPushButton(caption);
        // Object name from the caption, lowercased with spaces as underscores: "Pilih Semua" gives
        // "button_pilih_semua".
        button->setObjectName(QStringLiteral("button_") +
                              caption.toLower().replace(QLatin1Char(' '), QLatin1Char('_')));
        // 92 x 32 at least: a larger font must not cut the caption.
        set_caption_floor(button, 92, 32);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setFocusPolicy(Qt::TabFocus);
        // Connects the click straight to the member function from the table.
        connect(button, &QPushButton::clicked, this, action);
        command_bar_layout->addSpacing(2);
        command_bar_layout->addWidget(button);
        command_bar_layout->addSpacing(2);
    }
    // The stretch pushes the mode label to the right end of the bar.
    command_bar_layout->addStretch(1);
    mode_label = new QLabel(QStringLiteral("Folder"));
    mode_label->setObjectName(QStringLiteral("mode_label"));
    mode_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    command_bar_layout->addSpacing(12);
    command_bar_layout->addWidget(mode_label);
    command_bar_layout->addSpacing(12);
    grid->addWidget(command_bar, 0, 0);

    // Starts the details pane at 390 wide; the tree and the panel added later become panes 0 and
    // 1.
    split_pane = new SharingSplitter(390);
    split_pane->setObjectName(QStringLiteral("split_pane"));
    // Neither pane can be dragged to zero, so share() always has two visible widgets.
    split_pane->setChildrenCollapsible(false);
    grid->addWidget(split_pane, 1, 0);

    tree = new QTreeView;
    tree->setObjectName(QStringLiteral("tree"));
    tree->setModel(rows);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    // Uniform heights let the view use one row's size hint for all rows, which the delegate makes
    // equal anyway.
    tree->setUniformRowHeights(true);
    // The view never sorts by itself; header clicks go to sort_by below.
    tree->setSortingEnabled(false);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setAllColumnsShowFocus(true);
    tree->setTextElideMode(Qt::ElideRight);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->setFrameShape(QFrame::NoFrame);
    // The delegate is parented to the tree and kept so _set_row_height can change its height.
    row_delegate_ = new RowHeightDelegate(rows, tree);
    tree->setItemDelegate(row_delegate_);

    QHeaderView *header = tree->header();
    setup_list_header(header, kMinColumnWidth);
    // Column widths follow the font: _apply_layout_sizes.
    connect(header, &QHeaderView::sectionResized, this, [this](int c, int, int size) {
        // Resizes made by _stretch_columns are ignored through the flag. A user resize stores the
        // width minus the column's stretch share, at least 80: with an extra of 150, dragging to
        // 500 stores 350.
        if (!stretching_columns_ && c >= 0 && c < FileRowColumns::column_count)
            column_base_[c] = std::max(kMinColumnWidth, size - column_extra_[c]);
    });
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        // Maps the clicked section to its column id; value() gives a default id for a section
        // outside the list.
        sort_by(FileRowColumns::column_ids().value(section));
    });
    list_viewport_ = tree->viewport();
    // The viewport filter handles drags and drops and refits the columns when the viewport width
    // changes.
    list_viewport_->installEventFilter(this);
    // Drops land through the window's filter of the viewport (_list_drag_event).
    tree->setAcceptDrops(true);
    tree->viewport()->setAcceptDrops(true);
    split_pane->addWidget(tree);
    // Every selection change, by mouse or keyboard, goes through on_selection_changed.
    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { on_selection_changed(); });
    // Adds the details panel as the splitter's second pane, after the tree.
    _build_details_panel();

    window_grid->addWidget(main_area, 1, 1);
}

void Kelvarin::_build_details_panel()
{
    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("details_panel"));
    auto *grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // Only the tab row grows; the heading and details rows keep their own heights.
    grid->setRowStretch(2, 1);
    // Each widget goes into column 0 of the given row inside its own box, whose margins are its
    // gaps.
    auto place = [grid](QWidget *w, int row, int left, int above, int right, int below) {
        auto *box = new QVBoxLayout;
        box->setContentsMargins(left, above, right, below);
        box->addWidget(w);
        grid->addLayout(box, row, 0);
    };

    auto *heading = new QLabel(QStringLiteral("Detail, Preview, Editor, dan Catatan"));
    heading->setObjectName(QStringLiteral("heading_details"));
    heading->setProperty("heading", true);
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    place(heading, 0, 12, 12, 12, 4);

    // Every line shows, however long a name or folder: the row grows for them.
    details_label = new WrappingLabel(QStringLiteral("Pilih file atau folder."));
    details_label->setObjectName(QStringLiteral("details_label"));
    // Plain text, so names with markup characters show as written.
    details_label->setTextFormat(Qt::PlainText);
    details_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Caps the line width at 430; _apply_layout_sizes scales the cap with the font.
    details_label->setMaximumWidth(430);
    // Where even the smallest tabs leave too little height (large fonts, short window), the
    // lines scroll rather than hide: _fit_details caps the height.
    details_scroll_ = new FittingScrollArea;
    details_scroll_->setObjectName(QStringLiteral("details_scroll"));
    // Viewport and label both skip filling their background, so the panel colour shows behind the
    // lines.
    details_scroll_->viewport()->setAutoFillBackground(false);
    details_scroll_->setWidget(details_label);
    details_label->setAutoFillBackground(false);
    place(details_scroll_, 1, 12, 4, 12, 4);

    detail_tabs = new QTabWidget;
    detail_tabs->setObjectName(QStringLiteral("detail_tabs"));
    place(detail_tabs, 2, 8, 2, 8, 8);

    // The preview is built with the current font size.
    preview = new UniversalPreviewFrame(nullptr, font_size, 0);
    preview->setObjectName(QStringLiteral("preview"));
    auto *preview_tab = new QWidget;
    auto *preview_layout = new QVBoxLayout(preview_tab);
    preview_layout->setContentsMargins(0, 0, 0, 0);
    preview_layout->addWidget(preview);
    detail_tabs->addTab(preview_tab, QStringLiteral("Preview"));

    auto *editor_tab = new QWidget;
    auto *editor_layout = new QVBoxLayout(editor_tab);
    editor_layout->setContentsMargins(7, 7, 7, 7);
    editor_layout->setSpacing(0);
    editor = new QPlainTextEdit;
    editor->setObjectName(QStringLiteral("editor"));
    // No wrapping: long lines scroll sideways in the editor.
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor->setUndoRedoEnabled(true);
    editor->setFont(editor_font);
    editor_layout->addWidget(editor, 1);
    auto *editor_buttons = new QHBoxLayout;
    editor_buttons->setContentsMargins(0, 7, 0, 0);
    editor_buttons->setSpacing(0);
    auto *save = make_button(QStringLiteral("Simpan Isi"), QStringLiteral("button_simpan_isi"), 110);
    auto *external = make_button(QStringLiteral("Buka Eksternal"),
                                 QStringLiteral("button_buka_eksternal"), 120);
    connect(save, &QPushButton::clicked, this, [this] { save_editor(); });
    connect(external, &QPushButton::clicked, this, &Kelvarin::open_selected);
    editor_buttons->addWidget(save);
    editor_buttons->addSpacing(6);
    editor_buttons->addWidget(external);
    editor_buttons->addStretch(1);
    editor_layout->addLayout(editor_buttons);
    detail_tabs->addTab(editor_tab, QStringLiteral("Editor Teks"));
    // Reacts only when the document becomes modified; becoming unmodified again calls nothing.
    connect(editor->document(), &QTextDocument::modificationChanged, this, [this](bool changed) {
        if (changed)
            on_editor_modified();
    });
    _set_editor_message(QStringLiteral("Editor tersedia untuk file teks berukuran kecil."));

    auto *note_tab = new QWidget;
    auto *note_layout = new QVBoxLayout(note_tab);
    note_layout->setContentsMargins(7, 7, 7, 7);
    note_layout->setSpacing(7);
    note_box = new QPlainTextEdit;
    note_box->setObjectName(QStringLiteral("note_box"));
    note_box->setFont(editor_font);
    note_layout->addWidget(note_box, 1);
    auto *save_note_button = new QPushButton(QStringLiteral("Simpan Keterangan"));
    save_note_button->setObjectName(QStringLiteral("button_simpan_keterangan"));
    set_caption_floor(save_note_button, 0, 36);
    save_note_button->setFocusPolicy(Qt::TabFocus);
    connect(save_note_button, &QPushButton::clicked, this, &Kelvarin::save_note);
    note_layout->addWidget(save_note_button);
    detail_tabs->addTab(note_tab, QStringLiteral("Keterangan"));
    // The Preview tab is selected first.
    detail_tabs->setCurrentIndex(0);

    details_panel_ = panel;
    // The window's eventFilter recomputes the details height cap when the panel is resized.
    panel->installEventFilter(this);
    split_pane->addWidget(panel);
    // Stretch factors 4 : 1 for list and details; SharingSplitter also sets the split on each
    // resize with the same ratio.
    split_pane->setStretchFactor(0, 4);
    split_pane->setStretchFactor(1, 1);
}

void Kelvarin::_build_status_bar()
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("status_bar"));
    // Fixed vertical policy: the bar keeps its own height and gives no extra height to the grid.
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(10, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStrut(28);  // 28 high, more when the font needs it
    // A long folder name is shortened in the middle rather than widen the window.
    auto *label = new ElidingLabel;
    label->setObjectName(QStringLiteral("status_var"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bind_label(label, status_var);
    layout->addWidget(label, 1);
    // Beside the running count of a delete: ends it before its next item.
    stop_file_job_button_ =
        make_button(QStringLiteral("Hentikan"), QStringLiteral("button_hentikan_operasi"), 90);
    // Same width floor as the toolbar stop button but 26 high, to fit the 28 bar.
    set_caption_floor(stop_file_job_button_, 90, 26);
    // Starts hidden; shown while a file job runs.
    stop_file_job_button_->hide();
    connect(stop_file_job_button_, &QPushButton::clicked, this, &Kelvarin::stop_file_job);
    layout->addWidget(stop_file_job_button_);
    layout->addSpacing(6);
    window_grid->addWidget(bar, 2, 0, 1, 2);
    // The preview panel has a status label of the same name; a search by name from the
    // window finds the window's own first.
    bar->lower();
}

// The sizes given for 12 pt at the current font: columns scale with it; the sidebar and
// buttons are as wide as given or as their captions need, whichever is more.
void Kelvarin::_apply_layout_sizes(int size)
{
    // Scales the details line cap with the font size, like the columns.
    if (details_label)
        details_label->setMaximumWidth(font_scaled(430, size));
    // The sidebar is fitted before the columns, since its width changes how much room the main
    // area has.
    _fit_sidebar();
    if (tree) {
        QHeaderView *header = tree->header();
        // Wide enough for a whole time with the cell's margins.
        const QFontMetrics metrics(tree->font());
        // A sample date and time string plus two average characters and 8 pixels of cell padding
        // gives the narrowest Modified column that still shows a whole time.
        const int time_width = metrics.horizontalAdvance(QStringLiteral("00-00-0000 00:00:00")) +
                               2 * metrics.averageCharWidth() + 8;
        for (int c = 0; c < FileRowColumns::column_count; ++c) {
            // Names and folders elide and share the spare width; the other cells scale.
            const int given = kColumnStretches[c] ? kColumnWidths[c]
                                                  : font_scaled(kColumnWidths[c], size);
            // No column gets narrower than its header caption needs.
            int width = std::max(given, header->sectionSizeHint(c));
            if (c == FileRowColumns::Modified)
                width = std::max(width, time_width);
            // The base is stored before the section is resized, so the sectionResized handler and
            // _stretch_columns both read the new value.
            column_base_[c] = std::max(kMinColumnWidth, width);
            header->resizeSection(c, column_base_[c]);
        }
        if (list_viewport_)
            _stretch_columns(tree->viewport()->width());
    }
    _fit_search_entry();
    _fit_details();
}

// The sidebar is 220 wide, or as wide as its widest caption needs; a scroll bar is added
// when its column is taller than the window leaves room for.
void Kelvarin::_fit_sidebar()
{
    if (!sidebar_scroll_ || !sidebar_scroll_->widget())
        return;
    QLayout *column = sidebar_scroll_->widget()->layout();
    // Invalidates first so the minimum width reflects captions measured at the new font.
    column->invalidate();
    // At least 220, or the width the widest caption row needs.
    const int width = std::max(220, column->totalMinimumSize().width());
    // Content height is measured at the width without a bar; a bar shows only when that height
    // exceeds the sidebar's.
    const bool scrolls = sidebar_scroll_->content_height(width) > sidebar->height();
    sidebar_scroll_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn
                                                        : Qt::ScrollBarAlwaysOff);
    const int bar = scrolls ? sidebar_scroll_->verticalScrollBar()->sizeHint().width() : 0;
    // The bar is added to the width instead of taken from the content: 220 wide content with a
    // 14-pixel bar makes the sidebar 234.
    sidebar->setFixedWidth(width + bar);
    // The owner-set policy is in place now, so fit_content sizes the content for it.
    sidebar_scroll_->fit_content();
}

// The details lines take the height the heading and the smallest tabs leave.
void Kelvarin::_fit_details()
{
    if (!details_panel_ || !details_scroll_)
        return;
    auto *grid = static_cast<QGridLayout *>(details_panel_->layout());
    // These 4 + 4 are the top and bottom margins given to the details row in _build_details_panel.
    int others = 4 + 4;  // the details row's own gaps
    // Row 0 holds the heading and row 2 the tabs; their minimum heights are what the details lines
    // cannot take.
    for (int row : {0, 2}) {
        QLayoutItem *item = grid->itemAtPosition(row, 0);
        others += item ? item->minimumSize().height() : 0;
    }
    // Example: a 600-high panel with heading 40 and tabs 300 leaves 600 - 348 = 252. At least one
    // text line stays visible even when the rest leave less.
    const int room = std::max(details_scroll_->fontMetrics().height(), details_panel_->height() - others);
    // Sets the cap only when it changes, so a repeated resize triggers no new layout.
    if (details_scroll_->maximumHeight() != room)
        details_scroll_->setMaximumHeight(room);
}

// The search field is 280 wide at 12 pt and grows with the font, but gives way to the
// address field when the toolbar is short of room.
void Kelvarin::_fit_search_entry()
{
    if (!toolbar_ || !search_entry || !address_entry)
        return;
    // The toolbar's minimum width, without the search and address minimums, is the room taken by
    // every other part of the toolbar.
    const int others = toolbar_layout->minimumSize().width() - search_entry->minimumWidth() -
                       address_entry->minimumSizeHint().width();
    const int room = toolbar_->width() - others;
    const int address_share = font_scaled(150, font_size);
    // With an address share of 150 and a cap of 280: room 500 gives max(350, 250, 40) = 350,
    // capped to 280; room 300 gives max(150, 150, 40) = 150. Under 80 the 40 floor applies.
    const int width = std::min(font_scaled(280, font_size),
                               std::max({room - address_share, room / 2, 40}));
    if (width != search_entry->width())
        search_entry->setFixedWidth(width);
}

void Kelvarin::_set_row_height(int height)
{
    // Skips the relayout when there is no delegate or the height is already set.
    if (!row_delegate_ || row_delegate_->height == height)
        return;
    row_delegate_->height = height;
    // Relayouts the items so the view asks the delegate for the new size hint.
    tree->doItemsLayout();
}

// Columns that stretch share the width the list has beyond what the columns need.
void Kelvarin::_stretch_columns(int viewport_width)
{
    QHeaderView *header = tree->header();
    // Adds up the stored bases and counts the stretching columns; the stored bases are not changed
    // here.
    int base_total = 0;
    int stretching = 0;
    for (int c = 0; c < FileRowColumns::column_count; ++c) {
        base_total += column_base_[c];
        stretching += kColumnStretches[c] ? 1 : 0;
    }
    // Search results: the folder column comes right after the name and starts inside the
    // list, the name column giving up width for it.
    std::array<int, FileRowColumns::column_count> base = column_base_;
    const bool searching = showing_search_results_;
    // Search results show the location column at visual position 1, otherwise at its logical
    // position; a section is moved only when the view state and the position disagree.
    const int location_at = header->visualIndex(FileRowColumns::Location);
    if (searching != (location_at == 1))
        header->moveSection(location_at, searching ? 1 : FileRowColumns::Location);
    const int location_min = font_scaled(200, font_size);
    // Example with a location minimum of 200: a 700-wide list with a 600 name base would push the
    // folders out, so the name becomes max(120 scaled, 500) = 500 and the total drops by 100.
    if (searching && base[FileRowColumns::Name] + location_min > viewport_width) {
        const int name = std::max(font_scaled(120, font_size), viewport_width - location_min);
        base_total += name - base[FileRowColumns::Name];
        base[FileRowColumns::Name] = name;
    }
    // Spare width is never negative; when the bases need more than the viewport, the list scrolls
    // sideways.
    const int spare = std::max(0, viewport_width - base_total);
    // The remainder of the division goes to the first stretching column only: 101 spare over two
    // columns gives 51 and 50.
    int rest = spare % stretching;
    // Stops the sectionResized handler from storing these resizes as user bases.
    stretching_columns_ = true;
    for (int c = 0; c < FileRowColumns::column_count; ++c) {
        if (!kColumnStretches[c])
            continue;
        // What the search takes from a column counts as extra: the user's width stays.
        column_extra_[c] = spare / stretching + rest + base[c] - column_base_[c];
        rest = 0;
        header->resizeSection(c, column_base_[c] + column_extra_[c]);
    }
    stretching_columns_ = false;
}

bool Kelvarin::eventFilter(QObject *watched, QEvent *event)
{
    // Compared by address only: the filter also sees events while the list is destroyed.
    if (watched == list_viewport_ && tree && _list_drag_event(event))
        return true;
    // A viewport resize respreads the columns over its new width.
    if (watched == list_viewport_ && event->type() == QEvent::Resize) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        _stretch_columns(resize->size().width());
    }
    if (watched == tree && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Only plain or keypad-modified keys are handled, since Enter on the keypad carries the
        // keypad modifier; returning true keeps the key from the list.
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                open_selected();
                return true;
            }
            if (key->key() == Qt::Key_Backspace) {
                go_up();
                return true;
            }
        }
    }
    // A panel resize changes the height left for the details lines.
    if (watched == details_panel_ && event->type() == QEvent::Resize)
        _fit_details();
    // A toolbar resize changes the room the search field gets.
    if (watched == toolbar_ && event->type() == QEvent::Resize)
        _fit_search_entry();
    // Only a height change refits: _fit_sidebar sets the sidebar's width itself, and a width-only
    // resize coming from that call does not run it again.
    if (watched == sidebar && event->type() == QEvent::Resize &&
        static_cast<QResizeEvent *>(event)->oldSize().height() != sidebar->height())
        _fit_sidebar();
    // Every event, handled here or not, except the consumed drags and keys, goes on to the base
    // filter.
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace kelvarin
