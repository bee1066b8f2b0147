// Widgets of the explorer window and how the user reaches the actions.
#include "explorer_window.h"

#include <QApplication>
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
#include <QResizeEvent>
#include <QShortcut>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace kelvarin {

// Gives every row of the list the same height, which the font size decides.
class RowHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    int height = 32;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(height);
        return size;
    }
};

namespace {

constexpr int kColumnWidths[] = {360, 100, 120, 165, 420};
constexpr bool kColumnStretches[] = {true, false, false, false, true};
constexpr int kMinColumnWidth = 80;

QString window_style(bool dark)
{
    const QString panel = dark ? QStringLiteral("#2B2B2B") : QStringLiteral("#DBDBDB");
    const QString field = dark ? QStringLiteral("#343638") : QStringLiteral("#F9F9FA");
    const QString field_border = dark ? QStringLiteral("#565B5E") : QStringLiteral("#979DA2");
    const QString text = dark ? QStringLiteral("#DCE4EE") : QStringLiteral("#1A1A1A");
    const QString button = dark ? QStringLiteral("#1F6AA5") : QStringLiteral("#3B8ED0");
    const QString button_hover = dark ? QStringLiteral("#144870") : QStringLiteral("#36719F");
    const QString disabled = dark ? QStringLiteral("#4A4D50") : QStringLiteral("#A9B4BF");
    return QStringLiteral(
               "QFrame#toolbar, QFrame#sidebar, QFrame#status_bar { background: %1; }"
               "QLineEdit { background: %2; color: %4; border: 2px solid %3; border-radius: 6px;"
               "  padding: 0 6px; }"
               "QPushButton { background: %5; color: #FFFFFF; border: none; border-radius: 6px;"
               "  padding: 0 4px; }"
               "QPushButton:hover { background: %6; }"
               "QPushButton:pressed { background: %6; }"
               "QPushButton:disabled { background: %7; color: #E5E7EB; }")
        .arg(panel, field, field_border, text, button, button_hover, disabled);
}

}  // namespace

// The list keeps its own light look in both modes. Its font is part of the sheet: a
// style sheet on the list would otherwise reset the heading font when it is polished.
QString list_style(int size)
{
    return QStringLiteral(
               "QTreeView#tree { background: #FFFFFF; alternate-background-color: #FFFFFF;"
               "  color: #111827; border: none; selection-background-color: #1D4ED8;"
               "  selection-color: #FFFFFF; outline: 0; font: bold %1pt \"Segoe UI\"; }"
               "QTreeView#tree::item:selected { background: #1D4ED8; color: #FFFFFF; }"
               "QTreeView#tree QHeaderView { background: #DDE7F5; font: bold %1pt \"Segoe UI\"; }"
               "QTreeView#tree QHeaderView::section { background: #DDE7F5; color: #111827;"
               "  border: none; border-right: 1px solid #C3CFE2; padding: 4px 6px;"
               "  font: bold %1pt \"Segoe UI\"; }")
        .arg(size);
}

namespace {

QPushButton *make_button(const QString &text, const QString &object_name, int width)
{
    auto *button = new QPushButton(text);
    button->setObjectName(object_name);
    button->setFixedWidth(width);
    button->setMinimumHeight(36);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

}  // namespace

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
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    setStyleSheet(window_style(dark));

    _build_toolbar();
    _build_sidebar();
    _build_main_area();
    _build_status_bar();
    apply_font_size(font_size);
}

void Kelvarin::_build_toolbar()
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("toolbar"));
    bar->setMinimumHeight(56);
    toolbar_layout = new QHBoxLayout(bar);
    toolbar_layout->setContentsMargins(0, 10, 0, 10);
    toolbar_layout->setSpacing(0);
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
    connect(home, &QPushButton::clicked, this, [this] { navigate(QDir::homePath()); });
    add(back_button, 10, 4);
    add(forward_button, 4, 4);
    add(up, 4, 4);
    add(reload, 4, 4);
    add(home, 4, 4);

    address_entry = new QLineEdit;
    address_entry->setObjectName(QStringLiteral("address_entry"));
    address_entry->setMinimumHeight(36);
    bind_line_edit(address_entry, address_var);
    add(address_entry, 8, 8, 1);
    // The search field and its buttons go in right after the address field.

    auto *smaller = make_button(QStringLiteral("−"), QStringLiteral("button_font_smaller"), 38);
    auto *size_label = new QLabel;
    size_label->setObjectName(QStringLiteral("font_size_var"));
    size_label->setFixedWidth(55);
    size_label->setAlignment(Qt::AlignCenter);
    bind_label(size_label, font_size_var);
    auto *larger = make_button(QStringLiteral("+"), QStringLiteral("button_font_larger"), 38);
    connect(smaller, &QPushButton::clicked, this, [this] { adjust_font_size(-1); });
    connect(larger, &QPushButton::clicked, this, [this] { adjust_font_size(+1); });
    add(smaller, 2, 2);
    add(size_label, 2, 2);
    add(larger, 2, 10);

    window_grid->addWidget(bar, 0, 0, 1, 2);
}

void Kelvarin::_build_sidebar()
{
    sidebar = new QFrame;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(220);
    window_grid->addWidget(sidebar, 1, 0);
}

void Kelvarin::_build_main_area()
{
    main_area = new QFrame;
    main_area->setObjectName(QStringLiteral("main_area"));
    auto *grid = new QGridLayout(main_area);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setRowStretch(1, 1);

    auto *command_bar = new QFrame;
    command_bar->setObjectName(QStringLiteral("command_bar"));
    command_bar->setMinimumHeight(48);
    command_bar_layout = new QHBoxLayout(command_bar);
    command_bar_layout->setContentsMargins(6, 8, 0, 8);
    command_bar_layout->setSpacing(0);
    command_bar_layout->addStretch(1);
    mode_label = new QLabel(QStringLiteral("Folder"));
    mode_label->setObjectName(QStringLiteral("mode_label"));
    mode_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    command_bar_layout->addSpacing(12);
    command_bar_layout->addWidget(mode_label);
    command_bar_layout->addSpacing(12);
    grid->addWidget(command_bar, 0, 0);

    split_pane = new QSplitter(Qt::Horizontal);
    split_pane->setObjectName(QStringLiteral("split_pane"));
    split_pane->setChildrenCollapsible(false);
    grid->addWidget(split_pane, 1, 0);

    tree = new QTreeView;
    tree->setObjectName(QStringLiteral("tree"));
    tree->setModel(rows);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setSortingEnabled(false);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setAllColumnsShowFocus(true);
    tree->setTextElideMode(Qt::ElideRight);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->setFrameShape(QFrame::NoFrame);
    row_delegate_ = new RowHeightDelegate(tree);
    tree->setItemDelegate(row_delegate_);

    QHeaderView *header = tree->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(kMinColumnWidth);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QHeaderView::Interactive);
    for (int c = 0; c < FileRowColumns::column_count; ++c)
        column_base_[c] = kColumnWidths[c];
    // Where the interface font is replaced by a wider one, the time column grows so that
    // a whole time fits.
    const QFontMetrics metrics(QFont(ui_font.family(), font_size, QFont::Bold));
    column_base_[FileRowColumns::Modified] =
        std::max(column_base_[FileRowColumns::Modified],
                 metrics.horizontalAdvance(QStringLiteral("00-00-0000 00:00:00")) + 16);
    for (int c = 0; c < FileRowColumns::column_count; ++c)
        header->resizeSection(c, column_base_[c]);
    connect(header, &QHeaderView::sectionResized, this, [this](int c, int, int size) {
        if (!stretching_columns_ && c >= 0 && c < FileRowColumns::column_count)
            column_base_[c] = std::max(kMinColumnWidth, size - column_extra_[c]);
    });
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        sort_by(FileRowColumns::column_ids().value(section));
    });
    list_viewport_ = tree->viewport();
    list_viewport_->installEventFilter(this);
    split_pane->addWidget(tree);
    // The details panel joins the split pane on the right.

    window_grid->addWidget(main_area, 1, 1);
}

void Kelvarin::_build_status_bar()
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("status_bar"));
    bar->setFixedHeight(28);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(10, 0, 0, 0);
    layout->setSpacing(0);
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("status_var"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setTextFormat(Qt::PlainText);
    // A long folder name must not widen the window.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bind_label(label, status_var);
    layout->addWidget(label, 1);
    window_grid->addWidget(bar, 2, 0, 1, 2);
}

void Kelvarin::_bind_events()
{
    connect(address_entry, &QLineEdit::returnPressed, this, &Kelvarin::navigate_address);
    auto bind = [this](const QKeySequence &keys, auto action) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    bind(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { go_back(); });
    bind(QKeySequence(Qt::ALT | Qt::Key_Right), [this] { go_forward(); });
    bind(QKeySequence(Qt::ALT | Qt::Key_Up), [this] { go_up(); });
    bind(QKeySequence(Qt::Key_F5), [this] { refresh(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { adjust_font_size(+1); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { adjust_font_size(+1); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { adjust_font_size(-1); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { set_font_size(12); });
}

void Kelvarin::_set_row_height(int height)
{
    if (!row_delegate_ || row_delegate_->height == height)
        return;
    row_delegate_->height = height;
    tree->doItemsLayout();
}

// Columns that stretch share the width the list has beyond what the columns need.
void Kelvarin::_stretch_columns(int viewport_width)
{
    QHeaderView *header = tree->header();
    int base_total = 0;
    int stretching = 0;
    for (int c = 0; c < FileRowColumns::column_count; ++c) {
        base_total += column_base_[c];
        stretching += kColumnStretches[c] ? 1 : 0;
    }
    const int spare = std::max(0, viewport_width - base_total);
    int rest = spare % stretching;
    stretching_columns_ = true;
    for (int c = 0; c < FileRowColumns::column_count; ++c) {
        if (!kColumnStretches[c])
            continue;
        column_extra_[c] = spare / stretching + rest;
        rest = 0;
        header->resizeSection(c, column_base_[c] + column_extra_[c]);
    }
    stretching_columns_ = false;
}

bool Kelvarin::eventFilter(QObject *watched, QEvent *event)
{
    // Compared by address only: the filter also sees events while the list is destroyed.
    if (watched == list_viewport_ && event->type() == QEvent::Resize) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        _stretch_columns(resize->size().width());
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace kelvarin
