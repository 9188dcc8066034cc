#include "store/xml_document.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

namespace morvent {

using xml_detail::kElement;
using xml_detail::kText;
using xml_detail::Node;

namespace {

// Whitespace is exactly these four bytes; form feeds and the like are content.
inline bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Name characters are ASCII only, so the result never depends on the locale.
inline bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Sets or replaces an attribute: a repeated name keeps its place and takes
// the new value. Empty names would address the list's placeholder, which is
// never written, so they are not stored.
void SetAttr(Node* n, std::string_view name, std::string_view value) {
    if (name.empty())
        return;
    for (auto& a : n->attributes) {
        if (a.first == name) {
            a.second.assign(value);
            return;
        }
    }
    n->attributes.emplace_back(std::string(name), std::string(value));
}

}  // namespace

// The reader: a cursor over NUL-terminated text. Element nesting is followed
// through the parent links of the tree being built, so the parse is a loop
// and its stack use does not depend on the input.
struct XmlParser {
    enum Token {
        kTokName,
        kTokString,
        kTokEnd,
        kTokCloseOpen,
        kTokOpen,
        kTokEmptyClose,
        kTokClose,
        kTokChar
    };

    // Past this many attributes on one element, repeated names are found
    // through a hash index so that parsing stays linear in the input.
    static constexpr std::size_t kLinearAttributeScan = 16;

    XmlParser(XmlDocument& d, const char* text) : doc(d), p(text) {}

    XmlDocument& doc;
    const char* p;
    bool ok = true;
    std::string text;  // the name or decoded string of the last token
    char single = 0;   // the byte of the last single-character token
    std::unordered_map<std::string, std::size_t> attrIndex;

    // Moves over one content byte: one byte on, a run of whitespace reduced to
    // its last byte, and a comment starting there skipped.
    void Advance() {
        if (*p)
            ++p;
        while (IsSpace(p[0]) && IsSpace(p[1])) ++p;
        if (p[0] == '<' && p[1] == '!' && p[2] == '-' && p[3] == '-') {
            const char* end = std::strstr(p + 4, "-->");
            if (!end) {
                ok = false;
                p += std::strlen(p);
                return;
            }
            p = end + 3;
        }
    }

    // One character of content: whitespace runs become one space, the five
    // named entities are decoded, anything else is taken as it is.
    void ReadChar(std::string& out) {
        const char c = *p;
        if (IsSpace(c)) {
            Advance();
            out += ' ';
            return;
        }
        if (c == '&') {
            struct Entity {
                const char* text;
                std::size_t length;
                char value;
            };
            static constexpr Entity kEntities[] = {{"lt;", 3, '<'},
                                                   {"gt;", 3, '>'},
                                                   {"quot;", 5, '"'},
                                                   {"apos;", 5, '\''},
                                                   {"amp;", 4, '&'}};
            for (const Entity& e : kEntities) {
                if (std::strncmp(p + 1, e.text, e.length) == 0) {
                    // The entity counts as one content byte: step onto its
                    // last byte, then Advance like after any other byte, so
                    // that whitespace behind it collapses as usual.
                    p += e.length;
                    Advance();
                    out += e.value;
                    return;
                }
            }
        }
        out += c;
        Advance();
    }

    // Content up to the delimiter byte, which stays under the cursor.
    bool ReadRun(char delimiter, std::string& out) {
        out.clear();
        while (ok && *p != delimiter) {
            if (*p == '\0')
                return ok = false;
            ReadChar(out);
        }
        return ok;
    }

    Token Next() {
        while (IsSpace(*p)) ++p;
        const char c = *p;
        if (IsNameChar(c)) {
            const char* start = p;
            while (IsNameChar(*p)) ++p;
            text.assign(start, p);
            return kTokName;
        }
        if (c == '"' || c == '\'') {
            Advance();
            if (!ok || !ReadRun(c, text))
                return kTokEnd;
            Advance();
            return ok ? kTokString : kTokEnd;
        }
        if (c == '\0')
            return kTokEnd;
        if (c == '<' && p[1] == '/') {
            p += 2;
            return kTokCloseOpen;
        }
        if (c == '<') {
            ++p;
            return kTokOpen;
        }
        if (c == '/' && p[1] == '>') {
            p += 2;
            return kTokEmptyClose;
        }
        if (c == '>') {
            ++p;
            return kTokClose;
        }
        single = c;
        Advance();
        return kTokChar;
    }

    void SetParsedAttr(Node* n, std::string name, std::string value) {
        if (n->attributes.size() < kLinearAttributeScan) {
            SetAttr(n, name, value);
            return;
        }
        if (attrIndex.empty()) {
            for (std::size_t i = 0; i < n->attributes.size(); ++i)
                attrIndex.emplace(n->attributes[i].first, i);
        }
        auto [it, added] = attrIndex.emplace(std::move(name), n->attributes.size());
        if (added) {
            n->attributes.emplace_back(it->first, std::move(value));
        } else {
            n->attributes[it->second].second = std::move(value);
        }
    }

    // The start tag behind "<": name, attributes, then "/>" or ">". Returns
    // true when content follows.
    bool StartTag(Node* n, bool& hasContent) {
        if (Next() != kTokName)
            return false;
        n->name = text;
        // A fresh index rather than clear(): clearing costs the bucket count
        // that one huge element left behind, on every element after it.
        if (!attrIndex.empty())
            attrIndex = std::unordered_map<std::string, std::size_t>();
        Token t = Next();
        while (t == kTokName) {
            std::string name = text;
            if (Next() != kTokChar || single != '=')
                return false;
            if (Next() != kTokString)
                return false;
            SetParsedAttr(n, std::move(name), text);
            t = Next();
        }
        if (!ok)
            return false;
        if (t == kTokEmptyClose) {
            hasContent = false;
            return true;
        }
        if (t == kTokClose) {
            hasContent = true;
            return true;
        }
        return false;
    }

    bool Run() {
        if (Next() != kTokOpen)
            return false;
        Node* root = doc.m_root;
        Node* current = root;  // the element whose start tag comes next
        bool hasContent = false;
        if (!StartTag(current, hasContent))
            return false;
        while (true) {
            if (hasContent) {
                // Content of current: text, child elements, then its end tag.
                while (IsSpace(*p)) ++p;
                if (*p != '<') {
                    std::string run;
                    if (!ReadRun('<', run))
                        return false;
                    Node* t = doc.NewNode(kText, current);
                    t->name = std::move(run);
                }
                const Token t = Next();
                if (!ok)
                    return false;
                if (t == kTokOpen) {
                    if (current->depth >= XmlDocument::kMaxDepth)
                        return false;
                    current = doc.NewNode(kElement, current);
                    if (!StartTag(current, hasContent))
                        return false;
                    continue;
                }
                if (t != kTokCloseOpen)
                    return false;
                // Closing names compare byte by byte, case-sensitively.
                if (Next() != kTokName || text != current->name)
                    return false;
                if (Next() != kTokClose)
                    return false;
            }
            // current is complete; resume its parent's content.
            if (current == root)
                break;
            current = current->parent;
            hasContent = true;
        }
        return Next() == kTokEnd && ok;
    }
};

namespace {

// Output sinks for the writer: the first pass only counts, the second writes
// into a buffer of exactly that size.
struct CountSink {
    std::size_t size = 0;
    void Put(char) { ++size; }
    void Put(const char*, std::size_t n) { size += n; }
    void Tabs(std::int64_t n) { size += n > 0 ? static_cast<std::size_t>(n) : 0; }
};

struct StringSink {
    std::string& out;
    void Put(char c) { out += c; }
    void Put(const char* s, std::size_t n) { out.append(s, n); }
    void Tabs(std::int64_t n) {
        if (n > 0)
            out.append(static_cast<std::size_t>(n), '\t');
    }
};

template <typename Sink>
void PutEscaped(Sink& sink, const std::string& s) {
    const char* run = s.data();
    const char* end = s.data() + s.size();
    for (const char* q = run; q != end; ++q) {
        const char* entity;
        std::size_t length;
        switch (*q) {
            case '&':
                entity = "&amp;";
                length = 5;
                break;
            case '<':
                entity = "&lt;";
                length = 4;
                break;
            case '>':
                entity = "&gt;";
                length = 4;
                break;
            case '"':
                entity = "&quot;";
                length = 6;
                break;
            case '\'':
                entity = "&apos;";
                length = 6;
                break;
            default:
                continue;
        }
        sink.Put(run, static_cast<std::size_t>(q - run));
        sink.Put(entity, length);
        run = q + 1;
    }
    sink.Put(run, static_cast<std::size_t>(end - run));
}

// Writes the tree in document order with a loop: down to the first child,
// across to the next sibling, and up through the parents, closing each.
template <typename Sink>
void WriteTree(Sink& sink, const Node* root, int wrapWidth) {
    const Node* n = root;
    while (n) {
        sink.Tabs(n->depth);
        if (n->kind == kText) {
            PutEscaped(sink, n->name);
            sink.Put("\r\n", 2);
        } else {
            sink.Put('<');
            PutEscaped(sink, n->name);
            // The column counts unescaped characters from "<".
            std::size_t column = 1 + n->name.size();
            const std::size_t count = n->attributes.size();
            for (std::size_t i = 0; i < count; ++i) {
                const auto& [name, value] = n->attributes[i];
                sink.Put(' ');
                PutEscaped(sink, name);
                sink.Put("=\"", 2);
                PutEscaped(sink, value);
                sink.Put('"');
                column += 2 + name.size() + 2 + value.size();
                if (i + 1 < count && wrapWidth >= 1 &&
                    column > static_cast<std::size_t>(wrapWidth)) {
                    sink.Put("\r\n", 2);
                    sink.Tabs(static_cast<std::int64_t>(n->depth) + 2);
                    column = 0;
                }
            }
            if (n->firstChild) {
                sink.Put(">\r\n", 3);
                n = n->firstChild;
                continue;
            }
            sink.Put("/>\r\n", 4);
        }
        // Find the next node to open, closing the elements we leave.
        while (n) {
            if (n == root) {
                n = nullptr;
                break;
            }
            if (n->nextSibling) {
                n = n->nextSibling;
                break;
            }
            n = n->parent;
            sink.Tabs(n->depth);
            sink.Put("</", 2);
            PutEscaped(sink, n->name);
            sink.Put(">\r\n", 3);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- XmlNode

bool XmlNode::IsElement() const {
    return m_node && m_node->kind == kElement;
}

bool XmlNode::IsText() const {
    return m_node && m_node->kind == kText;
}

XmlNode XmlNode::FirstChild() const {
    if (!m_node || m_node->kind != kElement)
        return XmlNode();
    return XmlNode(m_node->firstChild);
}

XmlNode XmlNode::NextSibling() const {
    return XmlNode(m_node ? m_node->nextSibling : nullptr);
}

XmlNode XmlNode::NextElement() const {
    if (!m_node)
        return XmlNode();
    Node* n = m_node->nextSibling;
    while (n && n->kind != kElement) n = n->nextSibling;
    return XmlNode(n);
}

XmlNode XmlNode::FindChild(const TextString& name) const {
    for (XmlNode c = FirstChild(); !c.IsNull(); c = c.NextSibling()) {
        if (c.m_node->kind == kElement && c.m_node->name == name.str())
            return c;
    }
    return XmlNode();
}

XmlNode XmlNode::AddChild(const TextString& name) const {
    if (!m_node || m_node->kind != kElement)
        return XmlNode();
    Node* child = m_node->owner->NewNode(kElement, m_node);
    child->name = name.str();
    return XmlNode(child);
}

XmlNode XmlNode::Parent() const {
    return XmlNode(m_node ? m_node->parent : nullptr);
}

TextString XmlNode::GetName() const {
    if (!m_node || m_node->kind != kElement)
        return TextString();
    return TextString(m_node->name);
}

TextString XmlNode::GetText() const {
    if (!m_node || m_node->kind != kText)
        return TextString();
    return TextString(m_node->name);
}

TextString XmlNode::GetAttribute(const TextString& name) const {
    if (!m_node || name.empty())
        return TextString();
    for (const auto& a : m_node->attributes) {
        if (a.first == name.str())
            return TextString(a.second);
    }
    return TextString();
}

bool XmlNode::SetAttribute(const TextString& name, const TextString& value) const {
    if (!m_node || m_node->kind != kElement)
        return false;
    SetAttr(m_node, name.str(), value.str());
    return true;
}

std::size_t XmlNode::AttributeCount() const {
    return m_node ? m_node->attributes.size() : 0;
}

std::pair<TextString, TextString> XmlNode::AttributeAt(std::size_t i) const {
    if (!m_node || i >= m_node->attributes.size())
        return {};
    const auto& a = m_node->attributes[i];
    return {TextString(a.first), TextString(a.second)};
}

std::int32_t XmlNode::Depth() const {
    return m_node ? m_node->depth : 0;
}

// ------------------------------------------------------------ XmlDocument

XmlDocument::XmlDocument() {
    Clear(std::string());
}

void XmlDocument::Clear(std::string rootName) {
    m_nodes.clear();
    m_root = &m_nodes.emplace_back();
    m_root->owner = this;
    m_root->name = std::move(rootName);
}

Node* XmlDocument::NewNode(xml_detail::NodeKind kind, Node* parent) {
    Node* n = &m_nodes.emplace_back();
    n->kind = kind;
    n->owner = this;
    n->parent = parent;
    n->depth = parent->depth + 1;
    if (parent->lastChild) {
        parent->lastChild->nextSibling = n;
    } else {
        parent->firstChild = n;
    }
    parent->lastChild = n;
    return n;
}

bool XmlDocument::Parse(const char* text) {
    if (!text)
        return false;
    Clear(std::string());
    XmlParser parser(*this, text);
    if (parser.Run())
        return true;
    // Keep the root (and the name it was given) but nothing under it.
    Clear(std::move(m_root->name));
    return false;
}

bool XmlDocument::ParseKeepingWhatReads(const TextString& text) {
    Clear(std::string());
    XmlParser parser(*this, text.c_str());
    return parser.Run();
}

bool XmlDocument::Reset(const TextString& rootName) {
    Clear(rootName.str());
    return true;
}

TextString XmlDocument::Serialize(int wrapWidth) const {
    CountSink counter;
    WriteTree(counter, m_root, wrapWidth);
    std::string out;
    out.reserve(counter.size + 1);
    StringSink writer{out};
    WriteTree(writer, m_root, wrapWidth);
    return TextString(std::move(out));
}

}  // namespace morvent
