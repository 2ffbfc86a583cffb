#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;

/// The one setup window: progress while the engine is set up or updated, and the failure report
/// with Cancel, Show Details and Try Again. It decides nothing; the supervisor drives it.
class SetupWindowController final : public QWidget
{
public:
    SetupWindowController();

    void showProgress(const std::string &title);
    void showFailure(const std::string &message, const std::optional<std::string> &log);
    void setStep(const std::string &text, double fraction);

    std::function<void()> onTryAgain;
    std::function<void(std::optional<std::string>)> onShowDetails;

    [[nodiscard]] QLabel *titleLabel() const { return m_title; }
    [[nodiscard]] QLabel *stepLabel() const { return m_step; }
    [[nodiscard]] QProgressBar *bar() const { return m_bar; }
    [[nodiscard]] QWidget *buttonRow() const { return m_buttonRow; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void bringUp();
    QPushButton *addButton(const char *key, const char *name, std::function<void()> action);

    QLabel *m_title = nullptr;
    QLabel *m_step = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_wait = nullptr;
    QWidget *m_buttonRow = nullptr;
    QHBoxLayout *m_buttonLayout = nullptr;
    QPushButton *m_tryAgain = nullptr;
    std::optional<std::string> m_detailsLog;
};
