#pragma once

#include "models/library/theme_fill.h"

#include <QDialog>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

/// "Add by theme": asks for a theme, how many songs and which mode. The fields are checked only
/// when the user asks to add.
class ThemeFillDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ThemeFillDialog(const QString &playlistName, QWidget *parent = nullptr);

    /// What was asked, once accepted.
    [[nodiscard]] const std::optional<ThemeFillRequest> &request() const { return m_request; }
    /// Accepts with the request when both fields are valid, else shows why not.
    void submit();

private:
    QLineEdit *m_theme = nullptr;
    QLabel *m_themeError = nullptr;
    QLineEdit *m_count = nullptr;
    QWidget *m_countWrapper = nullptr;
    QLabel *m_countError = nullptr;
    QPushButton *m_main = nullptr;
    QPushButton *m_vocals = nullptr;
    std::optional<ThemeFillRequest> m_request;
};

/// Opens the dialog (`open()`, not a nested loop) and answers the request, or none on Cancel or
/// dismissal.
QCoro::Task<std::optional<ThemeFillRequest>> askThemeFill(QWidget *context, QString playlistName);
