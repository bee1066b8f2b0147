#include "common/widgets/text_widgets.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <deque>

namespace kelvarin {

// Blocks end in U+2029 and Shift+Enter puts U+2028 inside a block. toPlainText() would
// also turn no-break spaces into spaces.
namespace {

const char *const kCrLfProperty = "kelvarin_crlf";

// True when the text has line breaks and every one of them is CR LF.
bool crlf_throughout(const QString &text)
{
    const qsizetype breaks = text.count(QLatin1Char('\n'));
    return breaks > 0 && text.count(QStringLiteral("\r\n")) == breaks;
}

}  // namespace

QString plain_text_of(const QPlainTextEdit *box)
{
    QString text = box->document()->toRawText();
    for (QChar &c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
    }
    if (box->property(kCrLfProperty).toBool())
        text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

namespace {

const char *const kLandingName = "kelvarin_text_landing";
// A text up to this many characters goes in at once; a larger one starts with a slice of
// this size, and later slices are sized to take about kSliceBudgetNs each (a slice's cost
// is mostly the box laying out its new lines). Two boxes may land at once (the explorer's
// preview and editor), so one slice keeps well under half of the 50 ms an event may take.
constexpr qsizetype kFirstSliceChars = 64 * 1024;
constexpr qsizetype kMinSliceChars = 16 * 1024;
constexpr qsizetype kMaxSliceChars = 4 * 1024 * 1024;
constexpr qint64 kSliceBudgetNs = 12'000'000;

class TextLanding;

// Landings under way take turns, one slice per pass of the event loop whichever box it is
// for. Qt handles the events posted before a pass in that pass, and its timers only between
// passes: had each box posted its own next slice, two boxes landing at once (the explorer's
// preview and editor) would put two slices in every pass and hold the timers back for two.
class LandingTurns : public QObject {
public:
    static LandingTurns &of_application()
    {
        static QPointer<LandingTurns> turns;
        if (!turns)
            turns = new LandingTurns(QCoreApplication::instance());
        return *turns;
    }
    void request(TextLanding *landing);

private:
    using QObject::QObject;
    void post()
    {
        posted_ = true;
        QMetaObject::invokeMethod(this, [this] { run(); }, Qt::QueuedConnection);
    }
    void run();

    std::deque<QPointer<TextLanding>> waiting_;
    bool posted_ = false;
};

// One text landing in a box, owned by the box: it goes with the box.
class TextLanding : public QObject {
    friend class LandingTurns;

public:
    TextLanding(QPlainTextEdit *box, QString text, std::function<void()> done)
        : QObject(box), box_(box), text_(std::move(text)), done_(std::move(done)),
          read_only_(box->isReadOnly()), undo_(box->isUndoRedoEnabled())
    {
        setObjectName(QLatin1String(kLandingName));
    }

    void start()
    {
        box_->setReadOnly(true);
        // Sets the cursor and the view to the start and clears the undo history, as one
        // setPlainText of the whole text would.
        pos_ = cut(0, kFirstSliceChars);
        box_->setPlainText(text_.left(pos_));
        box_->setUndoRedoEnabled(false);
        expected_ = box_->document()->characterCount();
        schedule();
    }

    void stop()
    {
        if (finished_)
            return;
        finished_ = true;
        setObjectName(QString());
        box_->setUndoRedoEnabled(undo_);
        box_->setReadOnly(read_only_);
        deleteLater();
    }

    bool finished() const { return finished_; }

private:
    // End of a slice of about `want` characters from `from`, always just after a line
    // break: the box lays out a line again whenever text is added to it, so a long line
    // goes in at once rather than piece by piece.
    qsizetype cut(qsizetype from, qsizetype want) const
    {
        const qsizetype size = text_.size();
        if (from + want >= size)
            return size;
        const auto is_break = [](QChar c) { return c == u'\n' || c == u'\r'; };
        const auto after = [&](qsizetype i) {
            return text_.at(i) == u'\r' && i + 1 < size && text_.at(i + 1) == u'\n' ? i + 2 : i + 1;
        };
        for (qsizetype i = from + want - 1; i >= from; --i)
            if (is_break(text_.at(i)))
                return after(i);
        for (qsizetype i = from + want; i < size; ++i)
            if (is_break(text_.at(i)))
                return after(i);
        return size;
    }

    void schedule()
    {
        if (pos_ >= text_.size())
            return complete();
        LandingTurns::of_application().request(this);
    }

    void step()
    {
        if (finished_)
            return;
        QTextDocument *doc = box_->document();
        if (doc->characterCount() != expected_)
            return stop();  // someone else put text in the box: theirs stays
        QElapsedTimer clock;
        clock.start();
        const qsizetype end = cut(pos_, slice_);
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QStringView(text_).mid(pos_, end - pos_).toString());
        pos_ = end;
        expected_ = doc->characterCount();
        const qint64 spent = std::max<qint64>(clock.nsecsElapsed(), 1);
        const double scale = std::clamp(double(kSliceBudgetNs) / double(spent), 0.25, 4.0);
        slice_ = std::clamp(qsizetype(double(slice_) * scale), kMinSliceChars, kMaxSliceChars);
        schedule();
    }

    void complete()
    {
        std::function<void()> done = std::move(done_);
        stop();
        box_->document()->setModified(false);
        if (done)
            done();
    }

    QPlainTextEdit *box_;
    QString text_;
    std::function<void()> done_;
    bool read_only_;
    bool undo_;
    qsizetype pos_ = 0;
    qsizetype slice_ = kFirstSliceChars;
    int expected_ = 0;
    bool finished_ = false;
};

void LandingTurns::request(TextLanding *landing)
{
    waiting_.emplace_back(landing);
    if (!posted_)
        post();
}

void LandingTurns::run()
{
    posted_ = false;
    while (!waiting_.empty()) {
        const QPointer<TextLanding> next = waiting_.front();
        waiting_.pop_front();
        if (next) {
            next->step();  // may ask for its next turn, at the back
            break;
        }
    }
    if (!waiting_.empty() && !posted_)
        post();
}

TextLanding *landing_of(const QPlainTextEdit *box)
{
    auto *landing = static_cast<TextLanding *>(
        box->findChild<QObject *>(QLatin1String(kLandingName), Qt::FindDirectChildrenOnly));
    return landing && !landing->finished() ? landing : nullptr;
}

}  // namespace

void set_plain_text(QPlainTextEdit *box, const QString &text)
{
    stop_text_landing(box);
    box->setProperty(kCrLfProperty, crlf_throughout(text));
    box->setPlainText(text);
}

void land_plain_text(QPlainTextEdit *box, const QString &text, std::function<void()> done)
{
    stop_text_landing(box);
    box->setProperty(kCrLfProperty, crlf_throughout(text));
    if (text.size() <= kFirstSliceChars) {
        box->setPlainText(text);
        box->document()->setModified(false);
        if (done)
            done();
        return;
    }
    (new TextLanding(box, text, std::move(done)))->start();
}

bool text_landing(const QPlainTextEdit *box)
{
    return landing_of(box) != nullptr;
}

void stop_text_landing(QPlainTextEdit *box)
{
    if (TextLanding *landing = landing_of(box))
        landing->stop();
}

int font_scaled(int px, int size)
{
    return static_cast<int>(std::lround(px * size / 12.0));
}

namespace {

const char *const kCaptionFloor = "caption_floor";

void fit_caption(QWidget *w)
{
    const QSize floor = w->property(kCaptionFloor).toSize();
    w->setMinimumSize(floor.expandedTo(w->sizeHint()));
}

}  // namespace

void set_caption_floor(QWidget *w, int width, int height)
{
    w->setProperty(kCaptionFloor, QSize(width, height));
    fit_caption(w);
}

void fit_captions(QWidget *root)
{
    if (root->property(kCaptionFloor).isValid())
        fit_caption(root);
    for (QWidget *w : root->findChildren<QWidget *>())
        if (w->property(kCaptionFloor).isValid())
            fit_caption(w);
}

namespace {

// Lays out every paragraph of text at width; calls draw(layout, top) for each when given.
template <typename Draw>
int lay_out(const QString &text, const QFont &font, int width, Draw draw)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    width = std::max(1, width);
    qreal top = 0;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, top));
            top += line.height();
        }
        layout.endLayout();
        draw(layout);
    }
    return static_cast<int>(std::ceil(top));
}

int natural_width(const QString &text, const QFontMetrics &metrics)
{
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest + 1;
}

// The widest single word: below it the text breaks inside words.
int longest_word_width(const QString &text, const QFontMetrics &metrics)
{
    int widest = 0;
    for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\s+")),
                                          Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return widest + 1;
}

}  // namespace

int wrapped_text_height(const QString &text, const QFont &font, int width)
{
    return lay_out(text, font, width, [](const QTextLayout &) {});
}

// ---------------------------------------------------------------- WrappingLabel

WrappingLabel::WrappingLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingLabel::heightForWidth(int width) const
{
    // Layouts ask without regard to the maximum width; the text wraps at the narrower.
    width = std::min(width, maximumWidth());
    const QMargins m = contentsMargins();
    return wrapped_text_height(text(), font(), width - m.left() - m.right()) + m.top() + m.bottom();
}

QSize WrappingLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int width =
        std::min(natural_width(text(), fontMetrics()) + m.left() + m.right(), maximumWidth());
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const
{
    // Any width will do: the text breaks inside words when it must.
    return {fontMetrics().averageCharWidth() * 4, fontMetrics().height()};
}

void WrappingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect box = contentsRect();
    lay_out(text(), font(), box.width(),
            [&](const QTextLayout &layout) { layout.draw(&painter, box.topLeft()); });
}

// ---------------------------------------------------------------- ElidingLabel

ElidingLabel::ElidingLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

QSize ElidingLabel::minimumSizeHint() const
{
    return {fontMetrics().averageCharWidth() * 4, QLabel::minimumSizeHint().height()};
}

QString ElidingLabel::shown_text() const
{
    const QString one_line = QString(text()).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(one_line, Qt::ElideMiddle, contentsRect().width());
}

bool ElidingLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const QString shown = shown_text();
        const QString whole = QString(text()).replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (shown != whole)
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void ElidingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine,
                     shown_text());
}

// ---------------------------------------------------------------- WrappingCheckBox

WrappingCheckBox::WrappingCheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QRect WrappingCheckBox::indicator_rect() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    QRect r = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    // The style's box keeps its pixel size at any font; at large text it would look lost.
    const int side = std::max(r.height(), fontMetrics().height() * 3 / 4);
    r.setSize(QSize(side, side));
    // Beside the first line, not in the middle of all of them.
    r.moveTop(std::max(0, (fontMetrics().height() - r.height()) / 2));
    return r;
}

int WrappingCheckBox::text_left() const
{
    const QRect indicator = indicator_rect();
    return indicator.right() + 1 + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
}

int WrappingCheckBox::heightForWidth(int width) const
{
    width = std::min(width, maximumWidth());
    return std::max(indicator_rect().bottom() + 1,
                    wrapped_text_height(text(), font(), width - text_left()));
}

QSize WrappingCheckBox::sizeHint() const
{
    const int width = text_left() + natural_width(text(), fontMetrics());
    return {width, heightForWidth(width)};
}

QSize WrappingCheckBox::minimumSizeHint() const
{
    const int width = text_left() + longest_word_width(text(), fontMetrics());
    return {width, heightForWidth(width)};
}

void WrappingCheckBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.rect = indicator_rect();
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   QPalette::WindowText));
    const int left = text_left();
    lay_out(text(), font(), width() - left,
            [&](const QTextLayout &layout) { layout.draw(&painter, QPointF(left, 0)); });
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = QRect(left - 2, 0, width() - left + 2, height());
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

bool WrappingCheckBox::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

}  // namespace kelvarin
