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

/// The WCAG contrast ratio of two opaque colours (1 to 21).
[[nodiscard]] double contrastRatio(QRgb a, QRgb b);

/// One text widget whose text reads below 4.5:1 against what is behind it in the image.
struct FaintText
{
    QString widget;
    QString text;
    QRgb ink = 0;
    QRgb ground = 0;
    double ratio = 0;
};

/// Every visible text widget under `root` (labels, buttons, fields, boxes), measured in `image`
/// (the root's grab): the ground is the commonest colour under the widget's text area, the ink
/// the pixel there that stands out most from it. Returns those below `minimum`; records the lowest
/// ratio of the run.
[[nodiscard]] std::vector<FaintText> faintTexts(QWidget *root, const QImage &image, const QString &screen,
                                                double minimum = 4.5);

/// Writes the widget's image, checks that the file exists and holds more than one colour, and that
/// every text on it is readable.
void render(QWidget *widget, const QString &name);
