#pragma once

#include <QString>
#include <QUrl>

#include <functional>

/// The client's one way to open a web address in the system browser.
class UrlOpener
{
public:
    /// Hands an address to the desktop; answers whether it was taken. May throw.
    using Launcher = std::function<bool(const QUrl &url)>;

    /// The launcher that open() uses; an empty one restores `QDesktopServices::openUrl`. Returns
    /// the previous one (tests put a recording fake in).
    static Launcher setLauncher(Launcher launcher);

    /// Opens an absolute http or https address. Anything else is refused with a "url" warning and
    /// false, without reaching the desktop: addresses may come from an engine, and the desktop's
    /// handlers of other schemes (file, custom) are not ours to trigger. A launcher that throws is
    /// logged and answers false.
    [[nodiscard]] static bool open(const QString &address);
    /// Hands `url` to the launcher without the web-address checks, for addresses the client made
    /// from its own settings (a mailto). Answers whether it was taken; may throw.
    [[nodiscard]] static bool launch(const QUrl &url);
};

/// The maker's web site (a build setting) and its two pages the client opens.
[[nodiscard]] QString webBase();
[[nodiscard]] QString liveMixHelpUrl();
[[nodiscard]] QString privacyPolicyUrl();
