#pragma once

#include "state/mix/edit_refusal_copy.h"
#include "state/roll_page/roll_selection.h"
#include "widgets/mix_deck/deck_scope.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

class InspectorActionSlot;
class QVBoxLayout;
class RegenerateStore;
enum class VocalEditKind;

/// The page stores the inspector reads.
struct InspectorStores
{
    InspectorActionSlot *actionSlot = nullptr;
    RegenerateStore *regenerate = nullptr;
};

/// The sentence of a verb whose request failed: busy, still connecting, no reply, or unexplained /
/// not connected by the link as the mix store sees it.
[[nodiscard]] QString inspectorFailureText(const std::exception_ptr &failure, const QString &actionPhrase,
                                           bool connected);

/// What one selected thing on the live view is, and the edits that can be made to it. Every edit
/// runs through the page's one action slot.
class MixInspector : public QWidget
{
    Q_OBJECT
public:
    MixInspector(const MixScreens &screens, InspectorStores stores, SelectedRollObject selection, bool canSteer,
                 std::function<void()> onClose, bool outsideWindow, QWidget *parent = nullptr);

    /// Moves to another selection in place; alternatives loaded for the old one stay with it.
    void setSelection(SelectedRollObject selection, bool outsideWindow);
    [[nodiscard]] const std::optional<QString> &notice() const { return m_notice; }
    [[nodiscard]] const QString &noticeDetails() const { return m_noticeDetails; }
    /// Edit verbs are offered: the client may steer and the window is wide enough.
    [[nodiscard]] bool canEdit() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void addHeader(QVBoxLayout *to);
    void addBody(QVBoxLayout *to);
    void addCompsegBody(QVBoxLayout *to);
    void addTransitionBody(QVBoxLayout *to);
    void addVocalBody(QVBoxLayout *to);
    void addSecondaryBody(QVBoxLayout *to);
    void addRegenerateBlock(QVBoxLayout *to, int index);
    void addAlternativesPane(QVBoxLayout *to);
    void addRejectedPane(QVBoxLayout *to);
    void addPlanIntents(QVBoxLayout *to);
    void addEngineDetail(QVBoxLayout *to, int index);
    QWidget *fact(const QString &label, const QString &value, QWidget *parent);
    QWidget *details(const std::vector<std::pair<QString, QString>> &rows, std::function<void()> onOpen,
                     QWidget *parent, const std::vector<QString> &greyLines = {});
    QWidget *button(const QString &text, const QString &key, bool enabled, std::function<void()> onPress,
                    QWidget *parent);

    /// Runs an edit through the action slot; refused while another runs.
    void verb(QString name, std::function<QCoro::Task<>()> action);
    QCoro::Task<> runVerb(QString name, std::function<QCoro::Task<>()> action);
    void say(const QString &text);
    void sayRefusal(const EditRefusal &refusal);
    void handleVerbReply(const json::object &reply, const QString &fallback, std::optional<VocalEditKind> kind);
    [[nodiscard]] bool connected() const;
    void askEngineState();

    void vocalEdit(const QString &name, const QString &fallback, const QString &phrase, VocalEditKind kind);
    void openVocalAlternatives();
    void swapVocal(const json::object &alternative);
    void restoreRejected(int owning, const QString &clipId, std::int64_t segmentIndex);
    void switchToSecondary(int index, int original);
    [[nodiscard]] std::optional<int> compsegIndexOwning() const;

    MixScreens m_screens;
    InspectorStores m_stores;
    SelectedRollObject m_selection;
    bool m_canSteer;
    std::function<void()> m_onClose;
    bool m_outsideWindow;

    std::optional<QString> m_notice;
    QString m_noticeDetails;
    std::vector<json::object> m_vocalAlternatives;
    std::optional<SelectedRollObject> m_vocalAlternativesFor;
    std::optional<int> m_engineAsked;
    bool m_engineAskSent = false;

    QWidget *m_content = nullptr;
    bool m_rebuildQueued = false;
};
