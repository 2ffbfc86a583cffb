#pragma once

#include <QString>

#include <span>

// One message of the table with a call that fills every count with the given number and every
// text argument with its own name in square brackets ("[song]").
struct ProductCopyCatalogEntry
{
    const char *method;
    const char *textArguments; // names, separated by blanks
    QString (*call)(int count);
};

// Every message, in the order of the data file (generated).
std::span<const ProductCopyCatalogEntry> productCopyCatalog();
