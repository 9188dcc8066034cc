#pragma once
// XmlDocument: the program's own small XML reader and writer. Every structured
// file or registry value (settings, playlists, per-file records, the codec
// base, skin descriptions, installer scripts) goes through it.
//
// It works on 8-bit text as it stands: no encoding declaration, no prolog, no
// DTD, no namespaces, no CDATA and no character references; only the five
// named entities. A document is one tree of element and text nodes under a
// root element that always exists.
//
// Nothing here recurses: parsing keeps its open elements on the parent chain
// of the tree it builds, and writing and freeing walk the tree with loops, so
// neither a deep nor a wide document can exhaust the stack. Parsing also
// refuses documents nested deeper than kMaxDepth, which keeps the memory of a
// hostile file bounded (the serialised form of a deep tree grows with the
// square of its depth, through the indentation).
//
// Threads: a document and its handles belong to one thread at a time; there
// is no lock inside.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/text_string.h"

namespace morvent {

class XmlDocument;

namespace xml_detail {
struct Node;
}

// A handle to a node of a document, possibly null. Handles are cheap to copy.
// A handle stays valid while its document exists and until the document's
// next Parse or Reset, which discard every node.
class XmlNode {
public:
    XmlNode() = default;

    bool IsNull() const { return m_node == nullptr; }
    bool IsElement() const;
    bool IsText() const;

    // The same operations as on XmlDocument, for callers that hold only the
    // handle.
    XmlNode FirstChild() const;
    XmlNode NextSibling() const;
    XmlNode NextElement() const;
    XmlNode FindChild(const TextString& name) const;
    XmlNode AddChild(const TextString& name) const;
    XmlNode Parent() const;
    TextString GetName() const;
    // The text of a text node; empty for an element or a null handle.
    TextString GetText() const;
    TextString GetAttribute(const TextString& name) const;
    bool SetAttribute(const TextString& name, const TextString& value) const;
    // The attributes in document order, for callers that walk all of them.
    std::size_t AttributeCount() const;
    // The name and value of attribute i; empty texts past the end.
    std::pair<TextString, TextString> AttributeAt(std::size_t i) const;
    // Nesting level: 0 for the root, parent's level + 1 below it.
    std::int32_t Depth() const;

    friend bool operator==(const XmlNode& a, const XmlNode& b) { return a.m_node == b.m_node; }

private:
    friend class XmlDocument;
    explicit XmlNode(xml_detail::Node* node) : m_node(node) {}
    xml_detail::Node* m_node = nullptr;
};

namespace xml_detail {

enum NodeKind : std::int32_t { kText = 0, kElement = 1 };

// A node of the tree. The document owns every node in its arena; the links
// only describe the tree. Children form a singly linked list in document
// order; lastChild makes appending constant-time.
struct Node {
    std::int32_t depth = 0;
    Node* nextSibling = nullptr;
    Node* firstChild = nullptr;
    Node* lastChild = nullptr;
    Node* parent = nullptr;
    XmlDocument* owner = nullptr;  // whose arena holds the node
    std::string name;              // the tag name, or for a text node the text itself
    // Attributes in insertion order. An empty name is never stored: such an
    // attribute would be the list's placeholder, which is never written.
    std::vector<std::pair<std::string, std::string>> attributes;
    NodeKind kind = kElement;
};

}  // namespace xml_detail

class XmlDocument {
public:
    // Deepest nesting a parsed document may have (the root is level 0). Our
    // own files use a handful of levels; anything near this is damaged or
    // hostile, and fails the parse.
    static constexpr std::int32_t kMaxDepth = 1000;

    // Creates the root element with an empty name.
    XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Replaces the tree with the one read from the NUL-terminated text. A null
    // text returns false and changes nothing. On a parse error the root stays,
    // with the name it was given, but without attributes or children, and
    // false is returned: callers treat that as an empty document.
    bool Parse(const char* text);
    // The same on the text up to its first zero byte.
    bool Parse(const TextString& text) { return Parse(text.c_str()); }
    // Like Parse, but on a parse error the elements and attributes read up to
    // the damage stay (a text cut short keeps what precedes the cut): for
    // recovering stored data, never for trusting it.
    bool ParseKeepingWhatReads(const TextString& text);
    // Discards the tree and starts a new one with a root of this name and no
    // attributes (used before building a document for writing).
    bool Reset(const TextString& rootName);
    // The whole tree as text: tab indentation, CR LF line ends, attributes
    // wrapped once a line passes wrapWidth characters (callers pass 60).
    TextString Serialize(int wrapWidth) const;

    XmlNode Root() const { return XmlNode(m_root); }
    XmlNode FirstChild(XmlNode node) const { return node.FirstChild(); }
    XmlNode NextSibling(XmlNode node) const { return node.NextSibling(); }
    // The next following sibling that is an element, passing over text.
    XmlNode NextElement(XmlNode node) const { return node.NextElement(); }
    // The first child element with exactly this name, or null.
    XmlNode FindChild(XmlNode node, const TextString& name) const { return node.FindChild(name); }
    // Appends an element as the last child; null if node is not an element.
    XmlNode AddChild(XmlNode node, const TextString& name) { return node.AddChild(name); }
    TextString GetName(XmlNode node) const { return node.GetName(); }
    // The value, or empty when the attribute or the node is missing.
    TextString GetAttribute(XmlNode node, const TextString& name) const {
        return node.GetAttribute(name);
    }
    // Replaces the value of an existing attribute in place or appends a new
    // one; false only for a null handle.
    bool SetAttribute(XmlNode node, const TextString& name, const TextString& value) {
        return node.SetAttribute(name, value);
    }
    bool IsNull(XmlNode node) const { return node.IsNull(); }

private:
    friend class XmlNode;
    // Frees every node and makes a fresh root with this name.
    void Clear(std::string rootName);
    // A new node in the arena, not yet linked into the tree.
    xml_detail::Node* NewNode(xml_detail::NodeKind kind, xml_detail::Node* parent);
    friend struct XmlParser;

    // Owns every node; a deque keeps addresses stable while it grows, and
    // clearing it frees the nodes one after another, without recursion.
    std::deque<xml_detail::Node> m_nodes;
    xml_detail::Node* m_root = nullptr;
};

}  // namespace morvent
