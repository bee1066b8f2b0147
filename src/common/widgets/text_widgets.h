#pragma once
// Labels and check boxes whose text is never cut: they wrap (inside long words too, as
// names and paths have no spaces) or elide visibly, and say how tall they need to be.
#include <QCheckBox>
#include <QLabel>

#include <functional>

class QPlainTextEdit;

namespace kelvarin {

// The text of an editing box exactly as typed, without the break the box keeps after its
// last line. Every line break is "\n" (Shift+Enter included), or "\r\n" for a text that
// set_plain_text found written with CR LF throughout.
QString plain_text_of(const QPlainTextEdit *box);
// Puts text in the box and remembers its line breaks for plain_text_of: the box itself
// keeps no CR LF.
void set_plain_text(QPlainTextEdit *box, const QString &text);

// Puts text in the box as set_plain_text does, without one long stop of the window: a
// large text lands in slices, each in its own event, the box read-only meanwhile. The
// landing leaves no undo step and the document unmodified; the box gets its read-only
// state back at the end, and then `done` runs (at once for a small text). Another landing
// or set_plain_text on the box, or stop_text_landing, ends one under way without `done`.
void land_plain_text(QPlainTextEdit *box, const QString &text, std::function<void()> done = {});
// True while a text is landing in the box: its text is not whole yet.
bool text_landing(const QPlainTextEdit *box);
// Ends a landing under way; the box keeps what has landed so far.
void stop_text_landing(QPlainTextEdit *box);

// A length given for the default 12 pt font, at font size `size`.
int font_scaled(int px, int size);

// Gives w a minimum size of `width` x `height`, or what its caption needs where that is
// more; fit_captions applies it again after the font changed.
void set_caption_floor(QWidget *w, int width, int height);
// Re-applies the floors of root and all its descendants to their current fonts.
void fit_captions(QWidget *root);

// Height of `text` laid out in `font` at `width`, wrapped at word boundaries where it can
// and anywhere where it must; each line break in the text starts a new line.
int wrapped_text_height(const QString &text, const QFont &font, int width);

// A label that shows every line of its text, wrapped at the width it is given.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString &text = QString(), QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A one-line label that shortens its text in the middle with "…" rather than widening
// what holds it. text() stays the whole text, and a shortened one is the tooltip (unless
// the label has a tooltip of its own).
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(const QString &text = QString(), QWidget *parent = nullptr);
    QSize minimumSizeHint() const override;
    // The text as drawn at the current width.
    QString shown_text() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

// A check box whose caption wraps below itself when the width is short.
class WrappingCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit WrappingCheckBox(const QString &text, QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The box, beside the first line, sized with the font so that it grows with large text.
    QRect indicator_rect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    int text_left() const;
};

}  // namespace kelvarin
