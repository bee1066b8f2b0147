/*
 * Builds a preview panel that shows a file by kind: pictures fitted to the viewport, PDF pages
 * with paging, office and text extracts, folder counts, and audio or video through libVLC. Slow
 * work runs on a worker through run_then and lands on the window only while its id still equals
 * request_. _next_request advances request_ and publishes it in latest_request_, which queued
 * workers read to skip superseded jobs, so each view change voids all work in flight. The open PDF
 * and the libVLC player stay held by the frame until reset, stop_media or close_preview release
 * them.
 */
#include "file_preview/preview_frame.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <vlc/vlc.h>

#include "common/widgets/look.h"
#include "common/widgets/prompts.h"
#include "common/widgets/text_widgets.h"
#include "common/core/run_then.h"
#include "file_preview/image_fit.h"
#include "file_preview/pdf_renderer.h"
#include "files/file_kinds.h"
#include "files/error.h"
#include "files/os_support.h"

namespace kelvarin {

using namespace file_preview;

// What a picture job returns. request is compared with request_ on landing. box is the fit box the
// job used, so _picture_ready can fit again when the viewport has changed since. fitted is the
// picture scaled to that box.
struct UniversalPreviewFrame::PictureResult {
    quint64 request = 0;
    bool decoded = false;  // picture is a fresh decode of the file
    DecodedPicture picture;
    QImage fitted;
    QSize box;
    qint64 file_size = 0;  // of a fresh decode
};

namespace {

// Options set here apply to each player prepared afterwards; each _show_media call copies the list
// into its worker.
QStringList &extra_vlc_options()
{
    static QStringList options;
    return options;
}

// The Minimum horizontal policy lets the layout widen the button past its hint but never make it
// narrower.
QPushButton *make_button(QWidget *parent, const QString &caption, const QString &name, int w)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    // The size is a floor: larger fonts widen the button rather than cut its caption.
    set_caption_floor(b, w, 26);
    b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    return b;
}

// Reads libVLC's last error for the calling thread, so it must run on the thread whose call
// failed; a null or empty message gets a fixed fallback.
QString vlc_error_text()
{
    const char *msg = libvlc_errmsg();
    return msg && *msg ? QString::fromUtf8(msg) : QStringLiteral("libVLC tidak memberi keterangan");
}

}  // namespace

void UniversalPreviewFrame::set_extra_vlc_options(const QStringList &options)
{
    extra_vlc_options() = options;
}

// Lays out four grid rows: the title header, the controls, the viewport that takes the spare
// height, and the status line. The picture label and the text box share one cell of the viewport,
// and the show helpers keep only one of them visible. Two single-shot timers call
// _render_current_image: fit_timer_ shortly after a PDF page arrives, and resize_after_ once
// resizing has paused for 120 ms.
UniversalPreviewFrame::UniversalPreviewFrame(QWidget *parent, int font_size, int corner_radius)
    : QFrame(parent), font_size_(font_size)
{
    ui_font_ = ui_font_of(font_size_);
    mono_font_ = editor_font_of(font_size_);
    mono_font_.setStyleHint(QFont::Monospace);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    auto *header = new QWidget(this);
    // The header layout is kept so that _place_external_button can move the Eksternal button up
    // here when the controls row is too narrow.
    auto *header_layout = header_layout_ = new QHBoxLayout(header);
    header_layout->setContentsMargins(8, 6, 8, 2);
    // A long name is shortened in the middle; it never widens the panel.
    title_label_ = new ElidingLabel(QStringLiteral("Preview"), header);
    title_label_->setObjectName(QStringLiteral("title_var"));
    title_label_->setFont(ui_font_);
    title_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header_layout->addWidget(title_label_, 1);
    grid->addWidget(header, 0, 0);

    auto *controls = controls_ = new QWidget(this);
    auto *cl = controls_layout_ = new QHBoxLayout(controls);
    cl->setContentsMargins(8, 2, 8, 2);
    cl->setSpacing(0);
    prev_button_ = make_button(controls, QStringLiteral("◀ Hal"), QStringLiteral("button___hal"), 62);
    next_button_ = make_button(controls, QStringLiteral("Hal ▶"), QStringLiteral("button_hal__"), 62);
    page_label_ = new QLabel(controls);
    page_label_->setObjectName(QStringLiteral("page_var"));
    page_label_->setFont(ui_font_);
    // The caption rule would give both symbol buttons the same name; these name their actions.
    play_button_ = make_button(controls, QStringLiteral("▶ Play"), QStringLiteral("button___play"), 60);
    pause_button_ = make_button(controls, QStringLiteral("⏸"), QStringLiteral("button_pause"), 38);
    stop_button_ = make_button(controls, QStringLiteral("■"), QStringLiteral("button_stop"), 38);
    external_button_ =
        make_button(controls, QStringLiteral("Eksternal"), QStringLiteral("button_eksternal"), 78);
    cl->addWidget(prev_button_);
    cl->addSpacing(4);
    cl->addWidget(next_button_);
    cl->addSpacing(6);
    cl->addWidget(page_label_);
    cl->addSpacing(6 + 12);
    cl->addWidget(play_button_);
    cl->addSpacing(2 + 2);
    cl->addWidget(pause_button_);
    cl->addSpacing(2 + 2);
    cl->addWidget(stop_button_);
    cl->addStretch(1);
    cl->addWidget(external_button_);
    grid->addWidget(controls, 1, 0);

    auto *viewport_holder = new QWidget(this);
    auto *vh = new QHBoxLayout(viewport_holder);
    vh->setContentsMargins(8, 6, 8, 6);
    viewport_ = new QFrame(viewport_holder);
    viewport_->setObjectName(QStringLiteral("viewport"));
    viewport_->setStyleSheet(
        QStringLiteral("#viewport { border: 1px solid palette(mid); border-radius: %1px; }")
            .arg(corner_radius));
    auto *vg = new QGridLayout(viewport_);
    vg->setContentsMargins(4, 4, 4, 4);
    image_label_ = new QLabel(viewport_);
    image_label_->setObjectName(QStringLiteral("image_label"));
    image_label_->setAlignment(Qt::AlignCenter);
    image_label_->setFont(ui_font_);
    // Ignored policies keep a large pixmap or long text from growing the viewport, whose size
    // _fit_box reads back.
    image_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    image_label_->setMinimumSize(1, 1);
    text_box_ = new QPlainTextEdit(viewport_);
    text_box_->setObjectName(QStringLiteral("text_box"));
    text_box_->setFont(mono_font_);
    text_box_->setReadOnly(true);
    text_box_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_box_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text_box_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    text_box_->hide();
    vg->addWidget(image_label_, 0, 0);
    vg->addWidget(text_box_, 0, 0);
    vh->addWidget(viewport_);
    grid->addWidget(viewport_holder, 2, 0);
    grid->setRowStretch(2, 1);

    auto *status_holder = new QWidget(this);
    auto *sh = new QHBoxLayout(status_holder);
    sh->setContentsMargins(10, 0, 10, 7);
    // Long paths in messages wrap inside words too.
    status_label_ = new WrappingLabel(QStringLiteral("Pilih file untuk menampilkan preview."), status_holder);
    status_label_->setObjectName(QStringLiteral("status_var"));
    status_label_->setFont(ui_font_);
    status_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status_label_->setMaximumWidth(900);
    sh->addWidget(status_label_, 1);
    sh->addStretch(0);
    grid->addWidget(status_holder, 3, 0);

    // Paging and media buttons start disabled; a PDF page or a ready player enables them.
    for (auto *b : {prev_button_, next_button_, play_button_, pause_button_, stop_button_})
        b->setEnabled(false);

    fit_timer_ = new QTimer(this);
    fit_timer_->setSingleShot(true);
    fit_timer_->setInterval(20);
    connect(fit_timer_, &QTimer::timeout, this, &UniversalPreviewFrame::_render_current_image);
    resize_after_ = new QTimer(this);
    resize_after_->setSingleShot(true);
    resize_after_->setInterval(120);
    connect(resize_after_, &QTimer::timeout, this, &UniversalPreviewFrame::_render_current_image);

    connect(prev_button_, &QPushButton::clicked, this, &UniversalPreviewFrame::previous_pdf_page);
    connect(next_button_, &QPushButton::clicked, this, &UniversalPreviewFrame::next_pdf_page);
    connect(play_button_, &QPushButton::clicked, this, &UniversalPreviewFrame::play_media);
    connect(pause_button_, &QPushButton::clicked, this, &UniversalPreviewFrame::pause_media);
    connect(stop_button_, &QPushButton::clicked, this, &UniversalPreviewFrame::_stop_button);
    connect(external_button_, &QPushButton::clicked, this, &UniversalPreviewFrame::open_external);
}

UniversalPreviewFrame::~UniversalPreviewFrame()
{
    // Releases the libVLC player and the PDF before the widgets go.
    close_preview();
}

QString UniversalPreviewFrame::title_text() const { return title_label_->text(); }
QString UniversalPreviewFrame::status_text() const { return status_label_->text(); }
QString UniversalPreviewFrame::page_text() const { return page_label_->text(); }
QString UniversalPreviewFrame::text_content() const { return text_box_->toPlainText(); }
// True while any worker job is outstanding or text is still being landed into the box.
bool UniversalPreviewFrame::loading() const
{
    return reading_ || decoding_ || media_loading_ || text_landing(text_box_);
}

void UniversalPreviewFrame::_set_status(const QString &text)
{
    status_label_->setText(text);
}

// ------------------------------------------------------------------ core

void UniversalPreviewFrame::_reset_view()
{
    // Returns the frame to an empty view but does not stop media; show_path, show_message and
    // clear call stop_media themselves. The request bump makes every job in flight drop its result
    // when it lands.
    page_label_->clear();
    prev_button_->setEnabled(false);
    next_button_->setEnabled(false);
    _set_media_buttons(false);
    pdf_document_.reset();
    pdf_page_index_ = 0;
    _next_request();
    reading_ = false;
    media_loading_ = false;
    stop_text_landing(text_box_);
    picture_ = DecodedPicture();
    picture_path_.clear();
    decoding_ = false;
    displayed_image_ = QImage();
    fit_timer_->stop();
    resize_after_->stop();
    image_label_->clear();
}

// Stops any medium, sets the title (the display name, else the file name, else the path), resets
// the view, and picks a viewer by what the path is and by its extension. A viewer that throws
// kelvarin::Error or runs out of memory leaves a reset view showing the failure text.
void UniversalPreviewFrame::show_path(const QString &path, const QString &display_name)
{
    stop_media();
    current_path_ = path;
    QString title = display_name;
    if (title.isEmpty())
        title = QFileInfo(path).fileName();
    if (title.isEmpty())
        title = path;
    title_label_->setText(title);
    _reset_view();

    const QFileInfo info(path);
    if (!info.exists()) {
        _show_message(QStringLiteral("File tidak ditemukan:\n%1").arg(path));
        return;
    }
    if (info.isDir()) {
        // A folder of many thousand items takes a while to count: the count follows.
        const QString lead = QStringLiteral("Folder\n\nLokasi: ") + path;
        _show_message(lead);
        // A fresh id, so the count lands only if nothing else was shown in the meantime.
        const quint64 id = _next_request();
        run_then(
            this, [path] { return count_folder_entries(path); },
            [this, id, lead](qint64 count) {
                if (id == request_)
                    _show_message(lead + QStringLiteral("\nJumlah item: ") + QString::number(count));
            });
        return;
    }

    const QString ext = path_extension(path);
    // Pipes, sockets and devices are never read: a pipe would block the window forever.
    const bool regular = info.isFile();
    try {
        if (!regular) {
            _show_unsupported(info);
        } else if (IMAGE_EXTENSIONS().contains(ext)) {
            _show_image(path);
        } else if (ext == u".pdf") {
            _read_document(path, DocumentKind::Pdf);
        } else if (AUDIO_EXTENSIONS().contains(ext) || VIDEO_EXTENSIONS().contains(ext)) {
            _show_media(path, VIDEO_EXTENSIONS().contains(ext));
        } else if (ext == u".docx") {
            _read_document(path, DocumentKind::Docx);
        } else if (ext == u".xlsm" || ext == u".xlsx" || ext == u".xltx") {
            // .xlsm and .xltx share the XLSX reader.
            _read_document(path, DocumentKind::Xlsx);
        } else if (ext == u".pptx") {
            _read_document(path, DocumentKind::Pptx);
        } else if (TEXT_EXTENSIONS().contains(ext)) {
            _read_document(path, DocumentKind::Text);
        } else {
            // Its head is read on the worker too.
            _read_document(path, DocumentKind::MaybeText);
        }
    } catch (const Error &e) {
        // Reset first so that a half-started view does not stay behind the message.
        _reset_view();
        _show_message(QStringLiteral("Preview gagal:\n%1").arg(e.message()));
    } catch (const std::bad_alloc &) {
        _reset_view();
        _show_message(QStringLiteral("Preview gagal:\nMemori tidak cukup."));
    }
}

void UniversalPreviewFrame::_show_unsupported(const QFileInfo &info)
{
    _show_message(unsupported_message(info));
}

// Forgets the current path, so Eksternal does nothing while this message shows.
void UniversalPreviewFrame::show_message(const QString &text, const QString &title)
{
    current_path_.reset();
    title_label_->setText(title);
    stop_media();
    _reset_view();
    _show_message(text);
}

// The full text fills the box; only its first line goes to the status. Example: "File tidak
// ditemukan:\n/x" shows the status "File tidak ditemukan:".
void UniversalPreviewFrame::_show_message(const QString &text)
{
    _show_text(text);
    _set_status(text.section(u'\n', 0, 0));
}

void UniversalPreviewFrame::_show_text(const QString &text)
{
    image_label_->hide();
    text_box_->show();
    land_plain_text(text_box_, text);
}

void UniversalPreviewFrame::_show_picture_mode()
{
    text_box_->hide();
    image_label_->show();
}

void UniversalPreviewFrame::_show_image(const QString &path)
{
    // Even the header is read on the worker, with the decode: a file on a slow disk or a
    // network share must not hold the window. The status follows with the picture.
    _show_picture_mode();
    _set_status(QString());
    picture_path_ = path;
    // With picture_ empty and picture_path_ set, this starts a full decode on the worker.
    _render_current_image();
}

QSize UniversalPreviewFrame::_fit_box() const
{
    // The viewport size less a 24-pixel margin, never below 180 × 140: a 100 × 100 viewport gives
    // 180 × 140, and a 600 × 400 one gives 576 × 376.
    return {std::max(180, viewport_->width() - 24), std::max(140, viewport_->height() - 24)};
}

quint64 UniversalPreviewFrame::_next_request()
{
    // The shared copy lets workers see the newest id; the returned value is what landing callbacks
    // compare with request_.
    latest_request_->store(++request_);
    return request_;
}

// Either decodes the file anew or refits the picture already held, on a worker. With nothing to
// show it returns at once. While a decode is out, nothing is queued, because _picture_ready checks
// the box again when it lands. A fresh decode is needed when no image is held, or when a reduced
// decode fitted to the new box would need more pixels than it holds in either direction.
void UniversalPreviewFrame::_render_current_image()
{
    const bool have_file = !picture_path_.isEmpty();
    if (picture_.image.isNull() && !have_file)
        return;
    if (decoding_)
        return;  // the decode under way checks the box when it lands
    const QSize box = _fit_box();
    bool decode = picture_.image.isNull();
    if (!decode && have_file && picture_.reduced) {
        // A reduced decode serves every box it still covers.
        const QSize target = fit_size(picture_.full_size, box);
        decode = target.width() > picture_.image.width() || target.height() > picture_.image.height();
    }
    decoding_ = decode;
    const quint64 id = _next_request();
    // The worker gets a copy of the held picture only for a refit; a decode starts from an empty
    // one.
    auto work = [id, box, decode, path = picture_path_,
                 picture = decode ? DecodedPicture() : picture_,
                 latest = latest_request_]() mutable {
        PictureResult r;
        r.request = id;
        r.box = box;
        if (latest->load() != id)
            return r;  // superseded while queued
        try {
            if (decode) {
                picture = decode_for_box(path, box);
                r.file_size = QFileInfo(path).size();
                r.decoded = true;
            }
            // Checked again because a decode can take long; the fit is skipped if a newer request
            // came in meanwhile.
            if (!picture.image.isNull() && latest->load() == id)
                r.fitted = fit_decoded(picture, box);
        } catch (const std::bad_alloc &) {
            picture = DecodedPicture();
            picture.error = QStringLiteral("Memori tidak cukup.");
        }
        r.picture = std::move(picture);
        return r;
    };
    run_then(this, std::move(work), [this](PictureResult r) {
        if (r.request == request_)
            _picture_ready(std::move(r));
    });
}

void UniversalPreviewFrame::_picture_ready(PictureResult r)
{
    decoding_ = false;
    // A failed picture resets the view. A missing_plugin error is shown as it is; any other error
    // gets the "Preview gagal" prefix.
    if (r.picture.image.isNull()) {
        const QString error = r.picture.error.isEmpty() ? QStringLiteral("Gambar tidak dapat dibaca.")
                                                        : r.picture.error;
        _reset_view();
        _show_message(r.picture.missing_plugin ? error : QStringLiteral("Preview gagal:\n") + error);
        return;
    }
    picture_ = std::move(r.picture);
    // Only a fresh decode sets the status, so a refit keeps the size text already shown.
    if (r.decoded)
        _set_status(QStringLiteral("Gambar: %1 × %2 piksel — %3")
                        .arg(QString::number(picture_.full_size.width()),
                             QString::number(picture_.full_size.height()), human_size(r.file_size)));
    displayed_image_ = r.fitted;
    image_label_->setText(QString());
    image_label_->setPixmap(QPixmap::fromImage(displayed_image_));
    // The viewport changed size while this was under way.
    if (r.box != _fit_box())
        _render_current_image();
}

void UniversalPreviewFrame::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    _place_external_button();
    _on_resize();
}

// The fixed sum equals the controls row's margins and spacings (8 + 8, and 4, 6, 18, 4, 4). When
// the row needs more than the frame's width, the Eksternal button moves to the header; when the
// row fits again, the button goes back.
void UniversalPreviewFrame::_place_external_button()
{
    // Every control counts, shown or not, so the button does not jump as media come and go.
    int need = 8 + 4 + 6 + 6 + 12 + 4 + 4 + 8;
    for (QWidget *w : {static_cast<QWidget *>(prev_button_), static_cast<QWidget *>(next_button_),
                       static_cast<QWidget *>(page_label_), static_cast<QWidget *>(play_button_),
                       static_cast<QWidget *>(pause_button_), static_cast<QWidget *>(stop_button_),
                       static_cast<QWidget *>(external_button_)})
        need += std::max(w->sizeHint().width(), w->minimumWidth());
    const bool in_controls = external_button_->parentWidget() == controls_;
    // Returns when the button already sits where the width calls for: in the controls when the row
    // fits, in the header when it does not.
    if ((need <= width()) == in_controls)
        return;
    if (in_controls) {
        controls_layout_->removeWidget(external_button_);
        header_layout_->addWidget(external_button_);
    } else {
        header_layout_->removeWidget(external_button_);
        controls_layout_->addWidget(external_button_);
    }
    // Moving the button between layouts reparents it, which hides it in Qt.
    external_button_->show();
}

void UniversalPreviewFrame::_on_resize()
{
    // Only a shown picture needs refitting; text and media follow the layout on their own.
    if (picture_.image.isNull())
        return;
    resize_after_->start();  // restarting cancels the pending fit
}

void UniversalPreviewFrame::apply_font_size(int size)
{
    font_size_ = size;
    ui_font_.setPointSize(size);
    mono_font_.setPointSize(size);
    for (auto *w : {static_cast<QWidget *>(title_label_), static_cast<QWidget *>(page_label_),
                    static_cast<QWidget *>(image_label_), static_cast<QWidget *>(status_label_)})
        w->setFont(ui_font_);
    text_box_->setFont(mono_font_);
    // Captions and button widths change with the font, so the Eksternal button is placed again
    // afterwards.
    fit_captions(this);
    _place_external_button();
}

// Unlike _reset_view, this also clears the text box and returns to the empty label with the
// starting title and status.
void UniversalPreviewFrame::clear()
{
    stop_media();
    current_path_.reset();
    _reset_view();
    title_label_->setText(QStringLiteral("Preview"));
    _set_status(QStringLiteral("Pilih file untuk menampilkan preview."));
    stop_text_landing(text_box_);
    text_box_->clear();
    text_box_->hide();
    image_label_->show();
}

void UniversalPreviewFrame::close_preview()
{
    stop_media();
    pdf_document_.reset();
}

void UniversalPreviewFrame::open_external()
{
    // Does nothing without a current path or once the file is gone; launch errors appear in a
    // dialog.
    if (!current_path_ || !QFileInfo::exists(*current_path_))
        return;
    try {
        open_with_default_app(*current_path_);
    } catch (const Error &e) {
        prompts().show_error(this, QStringLiteral("Buka File"), e.message());
    }
}

// ------------------------------------------------------------------ documents

void UniversalPreviewFrame::_read_document(const QString &path, DocumentKind kind)
{
    // The box waits empty: what it showed belongs to the item before.
    _show_text(QString());
    _set_status(QString());
    // reading_ keeps loading() true until the result lands or the view is reset.
    reading_ = true;
    const quint64 id = _next_request();
    run_then(
        this,
        [path, kind, id, latest = latest_request_] {
            if (latest->load() != id)
                return DocumentPreview();  // superseded while queued
            return read_document(path, kind);
        },
        [this, id](DocumentPreview preview) {
            if (id == request_)
                _document_ready(std::move(preview));
        });
}

void UniversalPreviewFrame::_document_ready(DocumentPreview preview)
{
    // Three outcomes: a first PDF page shown as a picture with paging, a message with its first
    // line as the status, or extracted text with the status the reader supplied.
    reading_ = false;
    // A PDF without pages stays open behind its message.
    pdf_document_ = std::move(preview.pdf);
    if (!preview.page.isNull()) {
        pdf_page_index_ = 0;
        _show_pdf_page(0, preview.page);
    } else if (preview.message) {
        _show_message(preview.text);
    } else {
        _show_text(preview.text);
        _set_status(preview.status);
    }
}

void UniversalPreviewFrame::_render_pdf_page()
{
    if (!pdf_document_)
        return;
    // The page index is read now, so later clicks start their own jobs rather than change this
    // one.
    reading_ = true;
    const quint64 id = _next_request();  // a fit of the page shown before must not land on this one
    const int index = pdf_page_index_;
    run_then(
        this,
        [doc = pdf_document_, index, id, latest = latest_request_] {
            if (latest->load() != id)
                return QImage();
            try {
                return doc->render_page(index);
            } catch (const Error &) {
            } catch (const std::bad_alloc &) {
            }
            return QImage();
        },
        [this, id, index](const QImage &page) {
            if (id != request_)
                return;
            reading_ = false;
            // A page that cannot be drawn leaves the previous picture on screen.
            if (!page.isNull())
                _show_pdf_page(index, page);
        });
}

void UniversalPreviewFrame::_show_pdf_page(int index, const QImage &page)
{
    _next_request();  // a fit of the page shown before must not land on this one
    // The rendered page becomes the held picture with no path, so _render_current_image only
    // refits it and never decodes.
    picture_ = DecodedPicture();
    picture_.image = page;
    picture_.full_size = page.size();
    picture_path_.clear();
    _show_picture_mode();
    const int count = pdf_document_->page_count();
    page_label_->setText(QStringLiteral("%1/%2").arg(QString::number(index + 1), QString::number(count)));
    prev_button_->setEnabled(index > 0);
    // Example: with 3 pages, index 0 disables ◀ and index 2 disables ▶.
    next_button_->setEnabled(index < count - 1);
    _set_status(QStringLiteral("PDF — halaman %1 dari %2").arg(QString::number(index + 1), QString::number(count)));
    // The first fit of the page runs when fit_timer_ fires, 20 ms later.
    fit_timer_->start();
}

void UniversalPreviewFrame::previous_pdf_page()
{
    // Nothing to do at the first page or without a document; the index moves before the render job
    // reads it.
    if (!pdf_document_ || pdf_page_index_ <= 0)
        return;
    --pdf_page_index_;
    _render_pdf_page();
}

void UniversalPreviewFrame::next_pdf_page()
{
    if (!pdf_document_ || pdf_page_index_ >= pdf_document_->page_count() - 1)
        return;
    ++pdf_page_index_;
    _render_pdf_page();
}

// ------------------------------------------------------------------ media

void UniversalPreviewFrame::_set_media_buttons(bool enabled)
{
    play_button_->setEnabled(enabled);
    pause_button_->setEnabled(enabled);
    stop_button_->setEnabled(enabled);
}

// A player made on a worker; what the window has not taken is released with it.
struct UniversalPreviewFrame::MediaSetup {
    libvlc_instance_t *instance = nullptr;
    libvlc_media_player_t *player = nullptr;
    bool no_vlc = false;  // libVLC could not start
    QString failure;      // the player could not be prepared
    MediaSetup() = default;
    MediaSetup(const MediaSetup &) = delete;
    MediaSetup &operator=(const MediaSetup &) = delete;
    ~MediaSetup()
    {
        if (player)
            libvlc_media_player_release(player);
        if (instance)
            libvlc_release(instance);
    }
};

void UniversalPreviewFrame::_show_media(const QString &path, bool is_video)
{
    _show_picture_mode();
    image_label_->clear();
    image_label_->setText(is_video ? QStringLiteral("Preview video\nKlik Play untuk memutar.")
                                   : QStringLiteral("Preview audio\nKlik Play untuk memutar."));
    _set_media_buttons(false);
    _set_status(QString());
    // media_loading_ keeps loading() true until the player is ready or the view is reset.
    media_loading_ = true;
    const quint64 id = _next_request();
    // The options list is copied into the worker, so a later set_extra_vlc_options does not reach
    // this job.
    auto work = [path, id, latest = latest_request_, options = extra_vlc_options()] {
        auto setup = std::make_shared<MediaSetup>();
        if (latest->load() != id)
            return setup;  // superseded while queued
        // The UTF-8 strings live in args while argv points into them for libvlc_new.
        QList<QByteArray> args = {"--quiet", "--no-video-title-show"};
        for (const auto &o : options)
            args << o.toUtf8();
        std::vector<const char *> argv;
        for (const auto &a : args)
            argv.push_back(a.constData());
        setup->instance = libvlc_new(int(argv.size()), argv.data());
        if (!setup->instance) {
            setup->no_vlc = true;
            return setup;
        }
        // libVLC keeps its last error per thread: it is read here, where the call failed.
        setup->player = libvlc_media_player_new(setup->instance);
        if (!setup->player) {
            setup->failure = vlc_error_text();
            return setup;
        }
        // canonicalFilePath is empty when the file no longer exists, and that case is reported as
        // an unparsable path.
        const QString resolved = QFileInfo(path).canonicalFilePath();
        libvlc_media_t *media =
            resolved.isEmpty() ? nullptr
                               : libvlc_media_new_path(setup->instance, c_library_path(resolved).constData());
        if (!media) {
            setup->failure =
                resolved.isEmpty() ? QStringLiteral("Path tidak dapat diurai: %1").arg(path) : vlc_error_text();
            return setup;
        }
        libvlc_media_player_set_media(setup->player, media);
        libvlc_media_release(media);  // the player keeps its own reference
        return setup;
    };
    run_then(this, std::move(work), [this, id](const std::shared_ptr<MediaSetup> &setup) {
        if (id == request_)
            _media_ready(setup);
    });
}

void UniversalPreviewFrame::_media_ready(const std::shared_ptr<MediaSetup> &setup)
{
    media_loading_ = false;
    // Failures only set the status: the picture-mode label keeps its Play hint and the media
    // buttons stay disabled.
    if (setup->no_vlc) {
        _set_status(QStringLiteral("VLC/libVLC tidak tersedia. Instal VLC Media Player, lalu buka "
                                   "ulang aplikasi; atau gunakan Buka Eksternal."));
        return;
    }
    if (!setup->failure.isEmpty()) {
        _set_status(QStringLiteral("Pemutar VLC tidak dapat disiapkan: %1").arg(setup->failure));
        return;
    }
    // Taking the pointers leaves them null in setup, so its destructor releases nothing the frame
    // now owns.
    vlc_instance_ = std::exchange(setup->instance, nullptr);
    media_player_ = std::exchange(setup->player, nullptr);
    // Settle pending layout so the label has its final native window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
#if defined(_WIN32)
    // winId creates the label's native window if it has none yet; libVLC draws video into it.
    libvlc_media_player_set_hwnd(media_player_, reinterpret_cast<void *>(image_label_->winId()));
#elif defined(__APPLE__)
    libvlc_media_player_set_nsobject(media_player_, reinterpret_cast<void *>(image_label_->winId()));
#else
    // Only an X11 display has a window id libVLC can draw into; elsewhere (offscreen,
    // Wayland) audio still plays and video gets a window of VLC's own.
    if (QGuiApplication::platformName() == u"xcb")
        libvlc_media_player_set_xwindow(media_player_, uint32_t(image_label_->winId()));
#endif
    _set_media_buttons(true);
    _set_status(QStringLiteral("Media siap diputar dengan VLC. Instal VLC Media Player apabila "
                               "tombol Play tidak bekerja."));
}

void UniversalPreviewFrame::play_media()
{
    if (!media_player_)
        return;
    // A non-zero return means playback did not start; the message is read on this thread, where
    // the call ran.
    if (libvlc_media_player_play(media_player_) != 0)
        prompts().show_error(this, QStringLiteral("Preview Media"), vlc_error_text());
}

void UniversalPreviewFrame::pause_media()
{
    if (media_player_)
        libvlc_media_player_pause(media_player_);
}

void UniversalPreviewFrame::_stop_button()
{
    // Keeps the player so that Play starts the file over; the buttons stay usable.
    if (media_player_)
        libvlc_media_player_stop(media_player_);
}

// Stops playback, then releases the player before the instance it was made from. Both pointers end
// null, so a second call does nothing.
void UniversalPreviewFrame::stop_media()
{
    if (media_player_) {
        libvlc_media_player_stop(media_player_);
        libvlc_media_player_release(media_player_);
        media_player_ = nullptr;
    }
    if (vlc_instance_) {
        libvlc_release(vlc_instance_);
        vlc_instance_ = nullptr;
    }
}

int UniversalPreviewFrame::media_state() const
{
    // −1 when there is no player, otherwise libVLC's state value as an int.
    return media_player_ ? int(libvlc_media_player_get_state(media_player_)) : -1;
}

}  // namespace kelvarin
