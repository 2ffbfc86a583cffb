#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// One message of the table with a call that fills every count with the given number and every
// text argument with its own name in square brackets ("[song]").
struct ProductCopyCatalogEntry
{
    const char *method;
    QStringList textArguments;
    QString (*call)(int count);
};

// Every message, in the order of the data file (generated).
const std::vector<ProductCopyCatalogEntry> &productCopyCatalog();
