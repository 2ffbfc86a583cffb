#pragma once

#include "support/widgets/text_contrast.h"

#include <QGlyphRun>
#include <QTextLayout>

#include <vector>

/// Whether `text` in `font` needs a glyph that no font on this computer has (it would draw as the
/// missing-glyph box, glyph 0).
inline bool drawsMissingGlyph(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun &run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0)
                return true;
        }
    }
    return false;
}

/// The texts of the visible text widgets under `root` that would draw a missing-glyph box.
inline std::vector<QString> boxedTexts(QWidget *root)
{
    std::vector<QString> boxed;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        if (!w->isVisibleTo(root))
            continue;
        const QString text = text_contrast_detail::textArea(w).first;
        if (!text.isEmpty() && drawsMissingGlyph(text, w->font()))
            boxed.push_back((w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                       : w->objectName())
                            + QStringLiteral(" \"") + text.left(60) + QLatin1Char('"'));
    }
    return boxed;
}
