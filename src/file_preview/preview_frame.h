#pragma once
// The preview panel both windows embed: pictures, PDF pages, office document text, plain
// text, and audio or video through libVLC, with page and media controls.
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

#include "file_preview/document_reader.h"
#include "file_preview/image_fit.h"

class QFileInfo;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

struct libvlc_instance_t;
struct libvlc_media_player_t;

namespace kelvarin {

namespace file_preview {
class PdfDocument;
}

class UniversalPreviewFrame : public QFrame {
    Q_OBJECT
public:
    explicit UniversalPreviewFrame(QWidget *parent = nullptr, int font_size = 12,
                                   int corner_radius = 4);
    ~UniversalPreviewFrame() override;

    void show_path(const QString &path, const QString &display_name = {});
    void show_message(const QString &text, const QString &title = QStringLiteral("Preview"));
    void apply_font_size(int size);
    void clear();
    // Releases the media player and the PDF document; the hosts call this when their window
    // closes. Nothing else changes, and the panel stays as it is on screen.
    void close_preview();
    void open_external();

    void previous_pdf_page();
    void next_pdf_page();
    void play_media();
    void pause_media();
    // Stops playback and releases the player and the instance.
    void stop_media();

    int font_size() const { return font_size_; }
    const QFont &ui_font() const { return ui_font_; }
    const QFont &mono_font() const { return mono_font_; }
    const std::optional<QString> &current_path() const { return current_path_; }
    QString title_text() const;
    QString status_text() const;
    QString page_text() const;
    QString text_content() const;
    bool has_image_source() const { return !picture_.image.isNull(); }
    // The picture kept for fitting: a file decoded at the size the box needs, or a PDF page.
    const QImage &image_source() const { return picture_.image; }
    const QImage &displayed_image() const { return displayed_image_; }
    bool has_pdf_document() const { return pdf_document_ != nullptr; }
    // A document or picture is being read, its text is still landing in the text box, or a
    // media player is being made.
    bool loading() const;
    int pdf_page_index() const { return pdf_page_index_; }
    bool has_media_player() const { return media_player_ != nullptr; }
    // libVLC's state of the player (libvlc_state_t), or -1 without a player.
    int media_state() const;

    // Extra libVLC options placed after the product's own, so tests can provoke a failing
    // instance. Empty in the program.
    static void set_extra_vlc_options(const QStringList &options);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // A panel too narrow for the whole controls row carries "Eksternal" in the title row,
    // whose text gives way, so no caption is cut.
    void _place_external_button();
    void _reset_view();
    void _show_message(const QString &text);
    void _show_text(const QString &text);
    void _show_unsupported(const QFileInfo &info);
    void _show_image(const QString &path);
    // Fits the picture into the viewport's current box in the background (decoding the
    // file again only when the box outgrew a reduced decode).
    void _render_current_image();
    QSize _fit_box() const;
    struct PictureResult;
    void _picture_ready(PictureResult result);
    // A new request number: background results of earlier ones are dropped.
    quint64 _next_request();
    void _on_resize();
    // Reads the document on a worker; its result is shown only if no later request came.
    void _read_document(const QString &path, file_preview::DocumentKind kind);
    void _document_ready(file_preview::DocumentPreview preview);
    void _render_pdf_page();
    void _show_pdf_page(int index, const QImage &page);
    // Makes the player on a worker (libVLC's start-up reads its plugins, which can take
    // long); it is taken only if no later request came.
    void _show_media(const QString &path, bool is_video);
    struct MediaSetup;
    void _media_ready(const std::shared_ptr<MediaSetup> &setup);
    void _set_media_buttons(bool enabled);
    void _stop_button();
    void _show_picture_mode();
    void _set_status(const QString &text);

    int font_size_;
    QFont ui_font_;
    QFont mono_font_;
    std::optional<QString> current_path_;
    file_preview::DecodedPicture picture_;
    QString picture_path_;  // file of the picture; empty for a PDF page
    QImage displayed_image_;
    // Background work (decoding, fitting, counting) carries the request number it was
    // started under; the GUI applies its result only while that is still the latest.
    quint64 request_ = 0;
    std::shared_ptr<std::atomic<quint64>> latest_request_ = std::make_shared<std::atomic<quint64>>(0);
    bool decoding_ = false;  // a decode of picture_path_ is under way
    bool reading_ = false;  // a document read or a PDF page render is under way
    bool media_loading_ = false;  // a media player is being made
    // Shared with the worker rendering a page, which keeps it open until it is done.
    std::shared_ptr<file_preview::PdfDocument> pdf_document_;
    int pdf_page_index_ = 0;
    libvlc_instance_t *vlc_instance_ = nullptr;
    libvlc_media_player_t *media_player_ = nullptr;

    QHBoxLayout *header_layout_;
    QWidget *controls_;
    QHBoxLayout *controls_layout_;
    QLabel *title_label_;
    QLabel *page_label_;
    QLabel *status_label_;
    QPushButton *prev_button_;
    QPushButton *next_button_;
    QPushButton *play_button_;
    QPushButton *pause_button_;
    QPushButton *stop_button_;
    QPushButton *external_button_;
    QFrame *viewport_;
    QLabel *image_label_;
    QPlainTextEdit *text_box_;
    QTimer *fit_timer_;
    QTimer *resize_after_;
};

}  // namespace kelvarin
