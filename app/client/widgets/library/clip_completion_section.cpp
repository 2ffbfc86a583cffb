/*
 * Draws what a song still needs before it is ready for mashups, from one ClipCompletion record.
 * setRecord() stores its arguments and calls rebuild(), which throws the old body away and builds
 * a new one: a notice when the record is missing or unreadable, else the checklist. The online
 * block is the one child that can outlive a rebuild: it is moved out of the old body first and put
 * back at the end of the new one. It goes when the song changes or when the checklist no longer
 * calls for it.
 */
#include "widgets/library/clip_completion_section.h"

#include "kit/clock.h"
#include "widgets/failures/failure_details.h"
#include "widgets/kit/elided_label.h"
#include "widgets/kit/plain_text.h"
#include "widgets/library/clip_completion_cloud_action.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const QColor kDoneGreen = QColor::fromRgba(0xFF4CAF50);
const QColor kSectionHoldAmber = QColor::fromRgba(0xFFFFC107);
const QColor kSectionRed = QColor::fromRgba(0xFFF44336);

// An empty key leaves the object name unset and an empty weight leaves that rule out. White, 14
// and "600" give "color: #ffffff; font-size: 14px; font-weight: 600;".
QLabel *textLine(const QString &text, const QColor &color, int size, QWidget *parent, const QString &key = {},
                 const QString &weight = {})
{
    QLabel *label = makePlainLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;%3")
                             .arg(color.name())
                             .arg(size)
                             .arg(weight.isEmpty() ? QString() : QStringLiteral(" font-weight: ") + weight + u';'));
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

} // namespace

ClipCompletionSection::ClipCompletionSection(ClipDetailStores stores, QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    setVisible(false);
}

// Without a clock in the stores the system clock answers, and without a zone the default of
// CompletionTime stays, so the stores need to hold neither.
CompletionTime ClipCompletionSection::timeOf(const ClipDetailStores &stores)
{
    CompletionTime time;
    time.nowMs = stores.clock ? stores.clock->nowMs() : Clock::system().nowMs();
    if (stores.zone)
        time.zone = *stores.zone;
    return time;
}

void ClipCompletionSection::setRecord(bool isSpeech, const QString &clipId,
                                      const std::optional<ClipCompletion> &completion, bool visible)
{
    // The block was built with the old song's id, so it can't serve another one. Deleting it also
    // clears the QPointer, which is how addChecklist() knows to make a new one.
    if (clipId != m_clipId && m_cloud) {
        delete m_cloud.data();
    }
    m_isSpeech = isSpeech;
    m_clipId = clipId;
    m_completion = completion;
    m_visible = visible;
    rebuild();
}

void ClipCompletionSection::rebuild()
{
    if (m_cloud)
        m_cloud->setParent(this); // kept out of the body that goes now
    // Here it has no place in a layout, so it must not show. It waits hidden, with its answers,
    // while the section is invisible or shows a notice, until addChecklist() takes it back.
    if (m_cloud)
        m_cloud->hide();
    delete m_body;
    m_body = nullptr;
    setVisible(m_visible);
    if (!m_visible)
        return;
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("clip_completion_section"));
    layout()->addWidget(m_body);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(textLine(QStringLiteral("Mashup preparation"), Qt::white, 14, m_body, {}, QStringLiteral("600")));
    column->addSpacing(4);
    if (!m_completion) {
        column->addWidget(textLine(
            QStringLiteral("Can't show what this song still needs. Update Tavolune on this computer to see it."),
            Palette::muted, 12, m_body, QStringLiteral("clip_completion_unsupported")));
        return;
    }
    // The error takes the place of the whole checklist: no row is drawn from a record that could
    // not be read.
    if (m_completion->error) {
        auto *notice = new FailureNotice(QStringLiteral("Couldn't read what this song still needs."),
                                         *m_completion->error, QStringLiteral("clip_completion_unreadable"), kSectionRed, 12,
                                         m_body);
        column->addWidget(notice);
        return;
    }
    addChecklist(column, *m_completion);
}

void ClipCompletionSection::addChecklist(QVBoxLayout *column, const ClipCompletion &completion)
{
    // Adds one row of the checklist. The fixed widths of the icon (14) and the name (104) make the
    // values of all rows start at the same place. The row word also forms the object names:
    // "stems" gives "clip_completion_value_stems".
    auto line = [&](const QString &row, const QString &label, const QString &value) {
        auto *holder = new QWidget(m_body);
        holder->setObjectName(rowKey(row));
        auto *h = new QHBoxLayout(holder);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        const bool needed = completion.needsRow(row);
        auto *icon = textLine(needed ? QStringLiteral("○") : QStringLiteral("✓"), needed ? Palette::muted : kDoneGreen,
                              14, holder, QStringLiteral("clip_completion_icon_") + row);
        icon->setWordWrap(false);
        icon->setFixedWidth(14);
        h->addWidget(icon);
        auto *name = new ElidedLabel(label, holder);
        name->setFixedWidth(104);
        name->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(Palette::muted.name()));
        h->addWidget(name);
        h->addWidget(textLine(value, Qt::white, 12, holder, QStringLiteral("clip_completion_value_") + row), 1);
        column->addWidget(holder);
    };
    line(QStringLiteral("stems"), m_isSpeech ? QStringLiteral("Voice") : QStringLiteral("Vocals and instrumental"),
         completionStemsWord(completion.stems.state));
    if (const auto note = completionQualityNote(completion.stems, m_isSpeech))
        column->addWidget(
            textLine(*note, Palette::muted, 11, m_body, QStringLiteral("clip_completion_capability_note")));
    line(QStringLiteral("features"), QStringLiteral("Sound details"),
         completion.features ? QStringLiteral("Done") : QStringLiteral("Not done yet"));
    line(QStringLiteral("transcript"), QStringLiteral("Lyrics"), completionTranscriptValue(completion));
    line(QStringLiteral("vocal_lines"), QStringLiteral("Lyric timing"),
         completionSourceWord(completion.vocalLinesSource));
    line(QStringLiteral("steering"), QStringLiteral("Theme matching"),
         completionSourceWord(completion.steering.source));
    if (const auto shortfall = steeringShortfallSentence(completion.steering))
        column->addWidget(
            textLine(*shortfall, Palette::muted, 11, m_body, QStringLiteral("clip_completion_steering_shortfall")));
    column->addSpacing(8);
    column->addWidget(textLine(completionOwedBySentence(completion.owedBy), Palette::muted, 12, m_body,
                               QStringLiteral("clip_completion_owed_by")));
    if (const auto hold = notBeforeSentence(completion.notBefore, timeOf(m_stores)))
        column->addWidget(textLine(*hold, kSectionHoldAmber, 12, m_body, QStringLiteral("clip_completion_not_before"),
                                   QStringLiteral("500")));
    const QString details = wireDetails(completion);
    if (!details.isEmpty()) {
        auto *block = new FailureDetails(details, false, QStringLiteral("Details"), {}, m_body);
        block->setObjectName(QStringLiteral("clip_completion_wire_details"));
        column->addWidget(block);
    }
    // Any one of three reasons brings the block: a request in flight, a better analysis on offer,
    // or open needs that the cloud owes. A record owed by "cloud" with an empty needs list and
    // neither of the others gets no block.
    const bool wantsCloud = completion.cloudPending || completion.analysisUpgradeAvailable
                            || (completion.owedBy == u"cloud" && !completion.needs.isEmpty());
    if (!wantsCloud) {
        // This drops the block's answers too; a later record that wants it starts with a fresh
        // one.
        delete m_cloud.data();
        return;
    }
    if (!m_cloud)
        m_cloud = new ClipCompletionCloudAction(m_stores, m_clipId, m_body);
    // The cast holds because the line above is the one place that fills m_cloud. A kept block gets
    // the new record's pending request this way, a new one its first.
    static_cast<ClipCompletionCloudAction *>(m_cloud.data())->setPending(completion.cloudPending);
    m_cloud->setParent(m_body);
    column->addSpacing(8);
    column->addWidget(m_cloud);
    // Changing the parent hides a widget, and rebuild() hid it as well, so it has to be shown
    // explicitly.
    m_cloud->show();
}
