#pragma once

#include "support/widgets/widget_harness.h"
#include "widgets/style/palette.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <set>

// The gallery's output: <test binary folder>/gallery/<screen>-<state>.png.

inline QString galleryDir()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    return dir;
}

/// Writes the widget's image and checks that the file exists and holds more than one colour.
inline void render(QWidget *widget, const QString &name)
{
    SCOPED_TRACE(name.toStdString());
    WidgetHarness::flush();
    const QImage image = widget->grab().toImage();
    const QString path = galleryDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    ASSERT_TRUE(image.save(path));
    ASSERT_TRUE(QFile::exists(path));
    std::set<QRgb> colours;
    for (int y = 0; y < image.height() && colours.size() < 2; y += 7) {
        for (int x = 0; x < image.width() && colours.size() < 2; x += 7)
            colours.insert(image.pixel(x, y));
    }
    EXPECT_GE(colours.size(), 2u) << "blank image " << path.toStdString();
}

/// The app's dark page behind a screen rendered on its own.
inline void paintDark(QWidget *w)
{
    w->setAutoFillBackground(true);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, Palette::background);
    palette.setColor(QPalette::WindowText, Qt::white);
    w->setPalette(palette);
}
