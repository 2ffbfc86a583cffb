#pragma once

#include "support/widgets/missing_glyphs.h"
#include "support/widgets/text_contrast.h"
#include "support/widgets/widget_harness.h"
#include "widgets/style/app_theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

// The gallery's output: <test binary folder>/gallery/<screen>-<state>.png.

inline QString galleryDir()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    return dir;
}

/// Writes the widget's image, checks that the file exists and holds more than one colour, and that
/// every text on it is readable and draws with the fonts at hand.
inline void render(QWidget *widget, const QString &name)
{
    SCOPED_TRACE(name.toStdString());
    WidgetHarness::flush();
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString path = galleryDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    ASSERT_TRUE(image.save(path));
    ASSERT_TRUE(QFile::exists(path));
    std::set<QRgb> colours;
    for (int y = 0; y < image.height() && colours.size() < 2; y += 7) {
        for (int x = 0; x < image.width() && colours.size() < 2; x += 7)
            colours.insert(image.pixel(x, y));
    }
    EXPECT_GE(colours.size(), 2u) << "blank image " << path.toStdString();
    for (const FaintText &f : faintTexts(widget, image, name))
        ADD_FAILURE() << "text hard to read: " << describe(f);
    for (const QString &boxed : boxedTexts(widget))
        ADD_FAILURE() << "draws a missing-glyph box: " << boxed.toStdString();
}

/// The app's own theme over whatever the platform gives, for the life of the scope (the palette and
/// style before it come back after); on leaving it tells the lowest text contrast met so far.
class AppThemeScope
{
public:
    AppThemeScope()
        : m_palette(QApplication::palette())
        , m_style(QApplication::style()->name())
    {
        applyAppTheme();
    }
    ~AppThemeScope()
    {
        std::printf("[gallery] lowest text contrast %.2f:1 (%s)\n", lowestTextContrast().ratio,
                    lowestTextContrast().where.toUtf8().constData());
        QApplication::setStyle(m_style);
        QApplication::setPalette(m_palette);
    }
    AppThemeScope(const AppThemeScope &) = delete;
    AppThemeScope &operator=(const AppThemeScope &) = delete;

private:
    QPalette m_palette;
    QString m_style;
};
