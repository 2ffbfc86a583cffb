#include "core/files/property_list.h"

#include <QByteArray>
#include <QXmlStreamReader>

namespace PropertyList {

namespace {

// Skips the element the reader stands on, with everything inside it.
void skipElement(QXmlStreamReader &xml)
{
    xml.skipCurrentElement();
}

} // namespace

std::optional<std::map<std::string, Entry>> parseDictionary(std::string_view bytes)
{
    QXmlStreamReader xml(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!xml.readNextStartElement() || xml.name() != u"plist")
        return std::nullopt;
    if (!xml.readNextStartElement() || xml.name() != u"dict")
        return std::nullopt;
    std::map<std::string, Entry> entries;
    std::optional<std::string> key;
    while (xml.readNextStartElement()) {
        if (xml.name() == u"key") {
            key = xml.readElementText().toStdString();
            continue;
        }
        if (!key)
            return std::nullopt; // a value without its key
        Entry entry;
        if (xml.name() == u"string") {
            entry.isString = true;
            entry.text = xml.readElementText().toStdString();
        } else {
            skipElement(xml);
        }
        entries.insert_or_assign(*key, std::move(entry));
        key.reset();
    }
    if (xml.hasError() || key)
        return std::nullopt;
    // The rest of the document must still be well-formed.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return std::nullopt;
    return entries;
}

} // namespace PropertyList
