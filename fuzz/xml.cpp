// Fuzzes the XML reader. Whatever parses must serialise to text that parses
// again; one more write and read must then give the very same text, since the
// first write only normalises whitespace (a text node gains the single space
// that its line end reads back as, and runs left by dropped comments shrink).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/xml_document.h"

namespace {

// Counts elements and attributes, which the normalisation never changes.
std::size_t Shape(const morvent::XmlDocument& doc) {
    std::size_t count = 0;
    morvent::XmlNode n = doc.Root();
    while (!n.IsNull()) {
        if (n.IsElement())
            count += 1 + n.AttributeCount();
        if (!n.FirstChild().IsNull()) {
            n = n.FirstChild();
            continue;
        }
        while (!n.IsNull() && n.NextSibling().IsNull()) n = n.Parent();
        if (!n.IsNull())
            n = n.NextSibling();
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    morvent::XmlDocument doc;
    if (!doc.Parse(text.c_str())) {
        if (!doc.FirstChild(doc.Root()).IsNull() || doc.Root().AttributeCount() != 0)
            std::abort();
        return 0;
    }
    const morvent::TextString first = doc.Serialize(60);
    morvent::XmlDocument again;
    if (!again.Parse(first))
        std::abort();
    if (Shape(again) != Shape(doc))
        std::abort();
    const morvent::TextString second = again.Serialize(60);
    morvent::XmlDocument third;
    if (!third.Parse(second))
        std::abort();
    if (third.Serialize(60) != second)
        std::abort();
    return 0;
}
