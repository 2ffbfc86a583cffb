/*
 * Builds the header as one row: a square of art, a column of text lines and an optional trailing
 * widget. The art comes from the album art service or from a picture source, and both routes fall
 * back on the same painted placeholder. Optional lines get a label only when the data has
 * something for them. spokenLabel goes through the same data in the same order, so the text
 * column's accessible name matches what is drawn.
 */
#include "widgets/song_panel/song_panel_header.h"

#include "generated/product_copy.h"
#include "services/library/album_art_service.h"
#include "widgets/album_art_image.h"
#include "widgets/kit/wrap_row.h"
#include "widgets/roll/roll_display.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kArtSide = 48;

/// A dark translucent square with a speaking-person or a note glyph.
void paintArtPlaceholder(QPainter &painter, const QRect &rect, bool isSpeech)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 110));
    painter.drawRoundedRect(rect, 6, 6);
    QFont font = painter.font();
    font.setPixelSize(20);
    painter.setFont(font);
    // Text is drawn with the pen, which was switched off above to leave the square without an
    // outline.
    painter.setPen(QColor(0xFF9E9E9E));
    painter.drawText(rect, Qt::AlignCenter, isSpeech ? QStringLiteral("❝") : QStringLiteral("♪"));
}

/// The art from the live view's pictures: drawn once it has loaded, the placeholder until then.
class RollPictureArt : public QWidget
{
public:
    RollPictureArt(const RollPictureSource *pictures, QString clipId, bool isSpeech, QWidget *parent)
        : QWidget(parent)
        , m_pictures(pictures)
        , m_clipId(std::move(clipId))
        , m_isSpeech(isSpeech)
    {
        setObjectName(QStringLiteral("song_panel_art"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Looked up on each paint, so a picture that has arrived since the last one appears at the
        // next repaint. A null source or an empty clip id goes straight to the placeholder.
        const QImage picture = m_pictures && !m_clipId.isEmpty() ? m_pictures->picture(m_clipId.toStdString())
                                                                   : QImage();
        if (picture.isNull()) {
            paintArtPlaceholder(painter, rect(), m_isSpeech);
            return;
        }
        // Cover fit: the middle of the picture fills the square.
        const QSize scaled = picture.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        // The offsets are zero or negative, so the overhang is split between both sides: a 160 x
        // 90 picture in the 48 square scales to 85 x 48 and starts at x = -18.
        const QRect target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                           scaled.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setClipRect(rect());
        painter.drawImage(target, picture);
    }

private:
    // Not owned and read while painting, so the source must outlive this widget.
    const RollPictureSource *m_pictures;
    QString m_clipId;
    bool m_isSpeech;
};

QLabel *line(const QString &text, const QString &style, QWidget *parent, const QString &key = {})
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(style);
    // QLabel would otherwise guess the format, and a title containing markup such as <b> would be
    // rendered as rich text instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

const QString kGrey12 = QStringLiteral("color: #B0B0B0; font-size: 12px;");

} // namespace

SongPanelHeader::SongPanelHeader(SongPanelHeaderData data, SongPanelArtSource art, QWidget *trailing,
                                 QWidget *parent)
    : QWidget(parent)
    , m_data(std::move(data))
{
    setObjectName(QStringLiteral("song_panel_header"));
    // As tall as its wrapped lines need at the width it gets.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    QWidget *artWidget = nullptr;
    const bool isSpeech = m_data.isSpeech;
    // The service wins when both sources are given. With neither, AlbumArtImage is still built,
    // with a null service and an empty URL; RollPictureArt is used only when pictures are the sole
    // source.
    if (art.albumArt || !art.pictures) {
        AlbumArtImage::Options options;
        options.clipId = m_data.clipId;
        options.url = art.albumArt && !m_data.clipId.isEmpty() ? art.albumArt->getImageUrl(m_data.clipId) : QString();
        options.surface = QStringLiteral("song_panel");
        // Captures the flag by value rather than `this`, so the painter callback does not depend
        // on the header's lifetime.
        options.placeholder = [isSpeech](QPainter &painter, const QRect &rect) {
            paintArtPlaceholder(painter, rect, isSpeech);
        };
        artWidget = new AlbumArtImage(art.albumArt, std::move(options), this);
        artWidget->setObjectName(QStringLiteral("song_panel_art"));
    } else {
        artWidget = new RollPictureArt(art.pictures, m_data.clipId, isSpeech, this);
    }
    artWidget->setFixedSize(kArtSide, kArtSide);
    // The art gets no name of its own; the description for assistive tools sits on the text
    // column.
    artWidget->setAccessibleName(QString());
    // Aligned to the top so the art stays beside the first line when the title wraps and the
    // column grows.
    row->addWidget(artWidget, 0, Qt::AlignTop);

    auto *textColumn = new QWidget(this);
    textColumn->setObjectName(QStringLiteral("song_panel_text"));
    auto *column = new QVBoxLayout(textColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);

    auto *roleRow = new QHBoxLayout;
    roleRow->setSpacing(6);
    auto *role = line(m_data.roleLabel, QStringLiteral("color: #B0B0B0; font-size: 11px; font-weight: 600;"),
                      textColumn, QStringLiteral("song_panel_role"));
    roleRow->addWidget(role);
    if (isSpeech) {
        role->setWordWrap(false);
        auto *pill = line(QStringLiteral("Speech"),
                          QStringLiteral("color: #B0B0B0; font-size: 9px; font-weight: 600; background: #121212; "
                                         "border: 1px solid rgba(176,176,176,128); border-radius: 4px; "
                                         "padding: 1px 5px;"),
                          textColumn, QStringLiteral("song_panel_speech_badge"));
        roleRow->addWidget(pill);
    }
    // Takes up the spare width, which keeps the role and the speech badge together at the left.
    roleRow->addStretch(1);
    column->addLayout(roleRow);

    m_title = line(m_data.title, QStringLiteral("color: white; font-size: 15px; font-weight: 600;"), textColumn,
                   QStringLiteral("song_panel_title"));
    m_title->setWordWrap(true);
    column->addWidget(m_title);

    if (!m_data.artistLine.isEmpty()) {
        if (isSpeech)
            column->addWidget(line(ProductCopy::songPanelSpeakerValue(m_data.artistLine), kGrey12, textColumn,
                                   QStringLiteral("song_panel_speaker")));
        else
            column->addWidget(line(m_data.artistLine, kGrey12, textColumn, QStringLiteral("song_panel_artists")));
    }
    // An empty optional adds no label, so the column has no gap where the origin would be.
    if (const auto origin = songPanelSpeechOrigin(m_data)) {
        auto *label = line(*origin, kGrey12, textColumn, QStringLiteral("song_panel_speech_origin"));
        label->setWordWrap(true);
        column->addWidget(label);
    }
    const auto facts = songPanelFacts(m_data);
    if (!facts.empty()) {
        column->addSpacing(4);
        // Created without a parent: addLayout below hands it to the column, while the labels
        // already belong to textColumn through line().
        auto *factRow = new WrapRow(nullptr, 12);
        // Each fact's id ends its object name, so an id of "tempo" gives "song_panel_fact_tempo";
        // ids must differ for the names to be unique.
        for (const auto &[id, text] : facts)
            factRow->addWidget(line(text, QStringLiteral("color: #B0B0B0; font-size: 11px;"), textColumn,
                                    QStringLiteral("song_panel_fact_") + id));
        column->addLayout(factRow);
    }
    // Built from m_data, not from the labels, so text changed on a label later would not reach the
    // accessible name.
    textColumn->setAccessibleName(spokenLabel());
    row->addWidget(textColumn, 1);
    if (trailing) {
        // The header becomes the parent and so deletes the trailing widget along with itself; the
        // caller must not delete it afterwards.
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignTop);
    }
}

QString SongPanelHeader::spokenLabel() const
{
    // Must follow the order and conditions of the constructor's lines. With role "Now", title
    // "Intro" and no artist, origin or facts the result is "Now, Intro"; for speech, "Speech"
    // comes between the two, as the badge does on screen.
    QStringList parts{m_data.roleLabel};
    if (m_data.isSpeech)
        parts << QStringLiteral("Speech");
    parts << m_data.title;
    if (!m_data.artistLine.isEmpty())
        parts << (m_data.isSpeech ? ProductCopy::songPanelSpeakerValue(m_data.artistLine) : m_data.artistLine);
    if (const auto origin = songPanelSpeechOrigin(m_data))
        parts << *origin;
    for (const auto &fact : songPanelFacts(m_data))
        parts << fact.second;
    return parts.join(QStringLiteral(", "));
}
