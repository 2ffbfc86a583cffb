#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

class OverlayLayer;
class QDialog;
class QLabel;
class QPushButton;
class QToolButton;

/// Puts text on the clipboard as plain text; the task fails (throws) when the clipboard refuses.
using SystemCopy = std::function<QCoro::Task<>(QString text)>;
/// The default: the application's `QClipboard`.
[[nodiscard]] SystemCopy clipboardSystemCopy();

/// A collapsible block with a technical failure text (selectable, monospaced) and a copy button.
/// Blank details draw nothing.
class FailureDetails : public QWidget
{
    Q_OBJECT
public:
    enum class CopyOutcome { NotTried, Copied, Failed };

    explicit FailureDetails(QString details, bool initiallyExpanded = false, QString label = QStringLiteral("Details"),
                            QString expandedLabel = {}, QWidget *parent = nullptr);

    /// A new text resets the copy outcome; open or closed stays as it was.
    void setDetails(const QString &details);
    [[nodiscard]] const QString &details() const { return m_details; }
    [[nodiscard]] bool expanded() const { return m_expanded; }
    [[nodiscard]] CopyOutcome copyOutcome() const { return m_copyOutcome; }
    void setSystemCopy(SystemCopy copy) { m_systemCopy = std::move(copy); }

    static constexpr int kBodyFontSize = 12;

private:
    void refresh();
    QCoro::Task<> copy();

    QString m_details;
    bool m_expanded;
    QString m_label;
    QString m_expandedLabel;
    CopyOutcome m_copyOutcome = CopyOutcome::NotTried;
    SystemCopy m_systemCopy;
    QToolButton *m_toggle;
    QLabel *m_body;
    QPushButton *m_copy;
    QWidget *m_open;
};

/// A failure sentence with a closed "Details" block under it.
class FailureNotice : public QWidget
{
    Q_OBJECT
public:
    FailureNotice(const QString &message, const QString &details, const QString &messageKey, const QColor &color,
                  double fontSize, QWidget *parent = nullptr);
    [[nodiscard]] FailureDetails *detailsBlock() const { return m_details; }

private:
    FailureDetails *m_details;
};

/// The red failure message bar, with a "Details" action when there is a technical text.
void showFailureSnackBar(OverlayLayer &layer, const QString &details, const QString &sentence,
                         std::chrono::milliseconds duration = std::chrono::seconds(6), const QString &key = {});

/// Opens (with `open()`) the dialog with the sentence and the open details over `over`; the
/// dialog's `finished` tells when it closed. It deletes itself.
QDialog *showFailureDetailsDialog(QWidget *over, const QString &details, const QString &sentence);
