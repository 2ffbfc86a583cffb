/*
 * Tests a path against the file system; an empty path never counts.
 */
#include "kit/folder_picker.h"

#include <QFileInfo>

bool folderExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isDir();
}
