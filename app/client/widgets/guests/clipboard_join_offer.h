#pragma once

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

/// Reads the system clipboard as plain text; none when it holds no text or the read is refused.
class ClipboardJoinSource
{
public:
    virtual ~ClipboardJoinSource() = default;
    virtual QCoro::Task<std::optional<QString>> readText() = 0;
};

/// The desktop clipboard in its Clipboard mode only: X11's selection holds whatever text happens to
/// be highlighted, which the user never meant to copy.
class SystemClipboardJoinSource final : public ClipboardJoinSource
{
public:
    QCoro::Task<std::optional<QString>> readText() override;
};

/// The texts of an offer; the paste texts never show where the clipboard is read eagerly.
struct ClipboardOfferCopy
{
    QString offerLine = QStringLiteral("You copied a join link.");
    QString useLabel = QStringLiteral("Use copied link");
    QString pastePrompt = QStringLiteral("If you copied the join link, paste it here.");
    QString pasteLabel = QStringLiteral("Paste join link");
    QString notALinkLine = QStringLiteral("What you copied isn't a join link. Ask the host to send it again.");
};

/// A card that offers a copied join link; reads the clipboard when it comes on screen and each time
/// the application comes back to the foreground. Takes no room without a link. The clipboard text
/// itself is never shown nor logged.
class ClipboardJoinOffer : public QWidget
{
    Q_OBJECT
public:
    using Recognise = std::function<std::optional<QString>(const std::optional<QString> &text)>;

    /// `recognise` empty: `asJoinLink`.
    ClipboardJoinOffer(std::function<void(const QString &link)> use, std::shared_ptr<ClipboardJoinSource> source,
                       Recognise recognise = {}, ClipboardOfferCopy copy = {}, QWidget *parent = nullptr);
    ~ClipboardJoinOffer() override;

    [[nodiscard]] const std::optional<QString> &offeredLink() const { return m_offered; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void probe();
    QCoro::Task<> read(std::uint64_t generation);
    void offer(std::optional<QString> link);

    std::function<void(const QString &)> m_use;
    std::shared_ptr<ClipboardJoinSource> m_source;
    Recognise m_recognise;
    std::uint64_t m_generation = 0;
    std::optional<QString> m_offered;
    QWidget *m_card;
};
