#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class MainWindow;
class SingleInstance;

/// The desktop program as `main` assembles it: the claim of the one running copy comes first, then
/// the main window; later starts hand their documents (or a reopen) over to it, also while the
/// window is still being built. Where the claim is not this user's to have, the program runs on its
/// own and says why. Closing the window leaves the program running.
class TavoluneProgram
{
public:
    TavoluneProgram();
    ~TavoluneProgram();
    TavoluneProgram(const TavoluneProgram &) = delete;
    TavoluneProgram &operator=(const TavoluneProgram &) = delete;

    /// Claims the copy and shows the window, or hands the documents among `arguments` to the copy
    /// that holds the claim. False when this process is to end, with `exitCode()`.
    bool start(const QStringList &arguments, const QString &socketPath);
    [[nodiscard]] int exitCode() const { return m_exitCode; }
    [[nodiscard]] MainWindow *window() const { return m_window.get(); }

private:
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<MainWindow> m_window;
    int m_exitCode = 0;
};
