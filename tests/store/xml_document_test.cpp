/*
 * Tests XmlDocument, a tree of element and text nodes reached through XmlNode handles: Parse reads
 * text into it, Reset, AddChild and SetAttribute build it, and Serialize(width) writes it with CR
 * LF line ends, tab indentation and attribute wrapping. Dump lists a tree one line per node so two
 * trees can be compared as strings. RunOnSmallStack runs work on a 64 KiB stack to show that
 * parsing, writing and freeing deep trees do not recurse once per level. The tests check exact
 * output layout, round trips, failed parses emptying the document, whitespace, comment and entity
 * rules, navigation through null handles, the depth limit, and very wide documents.
 */
#include "store/xml_document.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvent {
namespace {

// A canonical dump of a tree for comparisons: one line per node with its
// depth, kind, name and attributes. Test trees are small enough to recurse.
void Dump(XmlNode n, std::string& out) {
    // Walks the siblings in a loop and recurses only into children, so Dump's stack grows with
    // tree depth; the deep tests therefore never call it.
    for (; !n.IsNull(); n = n.NextSibling()) {
        out += std::to_string(n.Depth());
        // Text nodes have no name or attributes. The brackets make leading and trailing spaces
        // visible in the dump.
        if (n.IsText()) {
            out += " text[" + n.GetText().str() + "]\n";
            continue;
        }
        out += " <" + n.GetName().str();
        // Attributes are listed by index, so equal dumps also mean equal attribute order.
        for (std::size_t i = 0; i < n.AttributeCount(); ++i) {
            auto [name, value] = n.AttributeAt(i);
            out += " " + name.str() + "=[" + value.str() + "]";
        }
        out += ">\n";
        Dump(n.FirstChild(), out);
    }
}

// The listing starts at the root; its depth numbers count from 0 there.
std::string Dump(const XmlDocument& doc) {
    std::string out;
    Dump(doc.Root(), out);
    return out;
}

// Runs fn on a thread with a small stack: code that recursed once per level
// of a deep tree would overflow it.
bool RunOnSmallStack(const std::function<void()>& fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create needs;
    // the std::function travels through the void* argument.
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // pthread_create takes a non-const void*; the function is only called through it, never
    // changed.
    const bool started =
        pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)) == 0;
    pthread_attr_destroy(&attr);
    // Joining before returning keeps fn and the locals it captures by reference alive while the
    // thread runs. A false result means fn never ran, so callers ASSERT it.
    if (started)
        pthread_join(thread, nullptr);
    return started;
}

// Builds a document that hits every layout rule: entity escaping in attributes, binary attributes,
// whitespace collapsed in text, and attribute wrapping at depths 0 and 1.
TEST(XmlDocument, WriterLayoutIsExact) {
    XmlDocument doc;
    ASSERT_TRUE(
        doc.Parse("<A><T>  Long text &amp; more text, well past the sixty-column wrap width of "
                  "attributes,\r\n\t   </T></A>"));
    XmlNode root = doc.Root();
    // Each ' xN="0123456789"' is 16 columns after the 2 of "<A": 18, 34, 50, then 66 after x4.
    // Only that last one passes 60 while x5 still follows, so the break comes before x5.
    for (const char* n : {"x1", "x2", "x3", "x4"}) doc.SetAttribute(root, n, "0123456789");
    doc.SetAttribute(root, "x5", "a<b&c\"d'e");
    XmlNode b = doc.AddChild(root, "B");
    const std::uint8_t block[] = {0x01, 0xAB, 0xFF, 0x00};
    // Binary data is written as two hex digits per byte, low nibble first: 0x01 becomes "10" and
    // 0xAB becomes "BA".
    doc.SetAttribute(b, "Block", TextString::FromBytes(block, sizeof block));
    doc.SetAttribute(b, "Path", "/a/very/long/path/name/that/is/long");
    doc.SetAttribute(b, "n", "1");
    doc.AddChild(b, "C");

    const std::string expected =
        "<A x1=\"0123456789\" x2=\"0123456789\" x3=\"0123456789\" x4=\"0123456789\"\r\n"
        "\t\t x5=\"a&lt;b&amp;c&quot;d&apos;e\">\r\n"
        "\t<T>\r\n"
        "\t\tLong text &amp; more text, well past the sixty-column wrap width of attributes, \r\n"
        "\t</T>\r\n"
        "\t<B Block=\"10BAFF00\" Path=\"/a/very/long/path/name/that/is/long\"\r\n"
        "\t\t\t n=\"1\">\r\n"
        "\t\t<C/>\r\n"
        "\t</B>\r\n"
        "</A>\r\n";
    // The long text line is not wrapped: width limits only attribute lines. A continuation line is
    // indented by the element's depth plus two tabs and a space.
    EXPECT_EQ(doc.Serialize(60).str(), expected);
    // What it wrote reads back to the same tree and the same text.
    XmlDocument again;
    // Parsing the output and writing it again must give the same tree and the same bytes, so the
    // layout is stable across round trips.
    ASSERT_TRUE(again.Parse(expected.c_str()));
    EXPECT_EQ(Dump(again), Dump(doc));
    EXPECT_EQ(again.Serialize(60).str(), expected);
    EXPECT_EQ(again.GetAttribute(again.Root(), "x5"), "a<b&c\"d'e");
    EXPECT_EQ(again.FindChild(again.Root(), "B").GetAttribute("Block").ToBytes(),
              std::vector<std::uint8_t>(block, block + sizeof block));
}

// A wrap needs both a column above the width and another attribute after it.
TEST(XmlDocument, WrapOnlyWhenColumnExceedsWidthAndMoreFollow) {
    // Root "A" is column 2; n="<L chars>" adds 5 + L.
    struct Case {
        std::size_t valueLength;
        int width;
        bool twoAttributes;
        bool wraps;
    } cases[] = {
        {53, 60, true, false},   // exactly 60: no wrap
        {54, 60, true, true},    // 61
        {54, 60, false, false},  // nothing follows
        {54, 0, true, false},    // width below 1 never wraps
        {0, 1, true, true},
    };
    for (const Case& c : cases) {
        XmlDocument doc;
        // Reset starts a fresh document whose root element has the given name.
        doc.Reset("A");
        doc.SetAttribute(doc.Root(), "n", std::string(c.valueLength, 'v'));
        if (c.twoAttributes)
            doc.SetAttribute(doc.Root(), "m", "1");
        const std::string out = doc.Serialize(c.width).str();
        // The marker is the continuation line for the root: CR LF, two tabs and a space before m.
        EXPECT_EQ(out.find("\r\n\t\t m=") != std::string::npos, c.wraps)
            << c.valueLength << " width " << c.width << ": " << out;
    }
    XmlDocument doc;
    ASSERT_TRUE(doc.Parse("<A/>"));
    // An element with no attributes or children is written self-closing.
    EXPECT_EQ(doc.Serialize(60).str(), "<A/>\r\n");
}

// Checks that escaping and unescaping are inverses: the literal "&amp;" inside Odd must be escaped
// again to read back unchanged, and an empty attribute must survive.
TEST(XmlDocument, BuiltTreeRoundTrips) {
    XmlDocument doc;
    doc.Reset("SETTINGS");
    XmlNode root = doc.Root();
    doc.SetAttribute(root, "Version", "1600");
    doc.SetAttribute(root, "Odd", "<>&\"' mixed 'quotes' \"and\" &amp; text");
    doc.SetAttribute(root, "Empty", "");
    for (int i = 0; i < 3; ++i) {
        XmlNode child = doc.AddChild(root, "Entry");
        doc.SetAttribute(child, "Index", TextString::FromInt(i));
        XmlNode leaf = doc.AddChild(child, "Leaf_" + std::to_string(i));
        doc.SetAttribute(leaf, "Hex", TextString::Hex64(0x0123456789ABCDEFull + i));
    }
    const std::string text = doc.Serialize(60).str();
    XmlDocument back;
    ASSERT_TRUE(back.Parse(text.c_str()));
    EXPECT_EQ(Dump(back), Dump(doc));
    EXPECT_EQ(back.Serialize(60).str(), text);
    EXPECT_EQ(back.GetAttribute(back.Root(), "Odd"), doc.GetAttribute(root, "Odd"));
    EXPECT_EQ(back.GetAttribute(back.Root(), "Empty"), "");
}

// Each case must fail and also remove everything the earlier successful parse built: children,
// attributes and the old root name.
TEST(XmlDocument, MalformedInputFailsAndEmptiesRoot) {
    const char* cases[] = {
        "",
        "   \r\n",
        "<A x=\"1\"><B></A>",   // unclosed child
        "<A x=\"1\"><B></B>",   // unclosed root
        "<A x=\"1\">text",      // truncated text
        "<A x=\"1",             // truncated value
        "<A",                   // truncated tag
        "<A x=\"1\">a < </A>",  // stray "<"
        "<A x=\"1\"></a>",      // closing names are case-sensitive
        "<A x=\"1\"></B>",
        "<?xml version=\"1.0\"?><A x=\"1\"/>",
        "<A x=\"1\"/><B/>",
        "<A x=\"1\"/>trailing",
        "<!-- lead --><A x=\"1\"/>",
        "<A x=\"1\"><B/>\r\n<!-- alone -->\r\n<C/></A>",
        "<A x=\"1\">text<!-- unterminated</A>",
        "<A x=1/>",
        "<A x \"1\"/>",
        "<A x=\"1\" =\"2\"/>",
        "<A x=\"1\" y/>",
        "<A x=\"1\"><></A>",
    };
    for (const char* text : cases) {
        XmlDocument doc;
        // The earlier tree has a child and the attribute k, so the checks below show that a
        // failure removes both.
        ASSERT_TRUE(doc.Parse("<Old k=\"v\"><Child/></Old>"));
        EXPECT_FALSE(doc.Parse(text)) << text;
        // Comments are accepted only inside text or attribute values, as the next test shows; a
        // declaration or comment outside the root, or a comment alone between elements, fails the
        // parse.
        EXPECT_TRUE(doc.FirstChild(doc.Root()).IsNull()) << text;
        EXPECT_EQ(doc.GetAttribute(doc.Root(), "x"), "") << text;
        EXPECT_EQ(doc.GetAttribute(doc.Root(), "k"), "") << text;
        EXPECT_EQ(doc.Serialize(60).str().find("Old"), std::string::npos) << text;
    }
    // A null text is the one failure that leaves the current tree as it was.
    XmlDocument doc;
    ASSERT_TRUE(doc.Parse("<A k=\"v\"/>"));
    EXPECT_FALSE(doc.Parse(nullptr));
    EXPECT_EQ(doc.GetAttribute(doc.Root(), "k"), "v");  // a null text changes nothing
}

// Runs of spaces, tabs, CRs and LFs become one space. In text the leading run is dropped and a
// trailing run stays as one space. The five predefined entities are decoded once, and unknown or
// unterminated ones stay as written.
TEST(XmlDocument, WhitespaceCommentAndEntityRules) {
    struct Case {
        const char* document;
        const char* text;  // the first child's text, or the value of attribute v
    } texts[] = {
        {"<A>  some   text  </A>", "some text "},
        {"<A>text<!-- note -->more</A>", "textmore"},
        {"<A>\ttabs\r\nand\n\nlines</A>", "tabs and lines"},
        {"<A>&lt;&gt;&quot;&apos;&amp;</A>", "<>\"'&"},
        {"<A>a&amp;lt;b</A>", "a&lt;b"},  // decoded once only
        {"<A>&foo; & &amp</A>", "&foo; & &amp"},
        {"<A>x &amp;   y</A>", "x & y"},
        {"<A>1 > 0</A>", "1 > 0"},
    };
    for (const Case& c : texts) {
        XmlDocument doc;
        ASSERT_TRUE(doc.Parse(c.document)) << c.document;
        XmlNode child = doc.FirstChild(doc.Root());
        ASSERT_TRUE(child.IsText()) << c.document;
        EXPECT_EQ(child.GetText(), c.text) << c.document;
        EXPECT_EQ(doc.GetName(child), "");
        // A comment does not split the text: its two halves join into one text node.
        EXPECT_TRUE(child.NextSibling().IsNull());
    }
    // In attribute values a leading run stays as one space, unlike in text. Single quotes and
    // spaces around '=' are accepted, and the last of two equal names wins.
    Case values[] = {
        {"<A v=\"a&amp;b&lt;\"/>", "a&b<"},
        {"<A v=\"&foo;\"/>", "&foo;"},
        {"<A v='say \"hi\"'/>", "say \"hi\""},
        {"<A v=\"it's\"/>", "it's"},
        {"<A v=\"  two\t\tspaces \"/>", " two spaces "},
        {"<A v=\"a<!-- c -->b\"/>", "ab"},
        {"<A\r\n\t\tv=\"1\"/>", "1"},
        {"<A v=\"1\" v=\"2\"/>", "2"},
        {"<A v = \"3\"/>", "3"},
        {"<A v=\"\"/>", ""},
    };
    for (const Case& c : values) {
        XmlDocument doc;
        ASSERT_TRUE(doc.Parse(c.document)) << c.document;
        EXPECT_EQ(doc.GetName(doc.Root()), "A");
        EXPECT_EQ(doc.GetAttribute(doc.Root(), "v"), c.text) << c.document;
    }
    // A repeated attribute stays one attribute, in its first place.
    XmlDocument doc;
    ASSERT_TRUE(doc.Parse("<A x=\"1\" y=\"0\" x=\"2\"/>"));
    // The duplicate x takes its last value, "2", but keeps the place of its first occurrence,
    // ahead of y.
    EXPECT_EQ(doc.Serialize(60).str(), "<A x=\"2\" y=\"0\"/>\r\n");
}

// Both forms of navigation appear: methods on the node and methods on the document that take a
// node.
TEST(XmlDocument, NodeNavigation) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Parse("<A><B i=\"1\"/>text<B i=\"2\"><C/></B>tail<D/></A>"));
    XmlNode root = doc.Root();
    XmlNode b1 = doc.FindChild(root, "B");
    EXPECT_EQ(b1.GetAttribute("i"), "1");
    EXPECT_TRUE(doc.NextSibling(b1).IsText());
    // NextSibling returns text nodes as well as elements; NextElement skips to the next element.
    XmlNode b2 = doc.NextElement(b1);  // passes over the text node
    EXPECT_EQ(doc.GetAttribute(b2, "i"), "2");
    EXPECT_EQ(doc.GetName(doc.NextElement(b2)), "D");
    EXPECT_TRUE(doc.NextElement(doc.NextElement(b2)).IsNull());
    // FindChild looks only at direct children and compares names with case.
    EXPECT_TRUE(doc.FindChild(root, "C").IsNull());  // children only, not deeper
    EXPECT_TRUE(doc.FindChild(root, "b").IsNull());
    EXPECT_EQ(doc.GetName(doc.FindChild(b2, "C")), "C");
    // Depth counts from the root at 0.
    EXPECT_EQ(doc.FindChild(b2, "C").Depth(), 2);

    // Null handles and text nodes answer with nulls and empty text.
    XmlNode none;
    XmlNode text = doc.NextSibling(b1);
    EXPECT_TRUE(doc.IsNull(none));
    EXPECT_TRUE(doc.FirstChild(none).IsNull());
    EXPECT_TRUE(doc.FirstChild(text).IsNull());
    EXPECT_TRUE(doc.AddChild(none, "X").IsNull());
    // Only elements take children, so adding to a text node gives a null handle, the same as
    // adding to a null one.
    EXPECT_TRUE(doc.AddChild(text, "X").IsNull());
    EXPECT_FALSE(doc.SetAttribute(none, "a", "b"));
    EXPECT_EQ(doc.GetAttribute(none, "a"), "");
    EXPECT_EQ(doc.GetName(none), "");

    // SetAttribute replaces in place and appends new names at the end.
    XmlNode d = doc.FindChild(root, "D");
    EXPECT_TRUE(doc.SetAttribute(d, "p", "1"));
    EXPECT_TRUE(doc.SetAttribute(d, "q", "2"));
    EXPECT_TRUE(doc.SetAttribute(d, "p", "3"));
    // An empty name reports success but adds nothing; the output below shows D with only p and q.
    EXPECT_TRUE(doc.SetAttribute(d, "", "ignored"));
    EXPECT_EQ(doc.GetAttribute(d, "P"), "");
    XmlNode e = doc.AddChild(d, "E");
    // A new child's depth is its parent's plus one, here D at 1 plus one.
    EXPECT_EQ(e.Depth(), 2);
    EXPECT_EQ(doc.Serialize(60).str(),
              "<A>\r\n\t<B i=\"1\"/>\r\n\ttext\r\n\t<B i=\"2\">\r\n\t\t<C/>\r\n\t</B>\r\n"
              "\ttail\r\n\t<D p=\"3\" q=\"2\">\r\n\t\t<E/>\r\n\t</D>\r\n</A>\r\n");

    // Reset discards the whole tree, text nodes included, and leaves an empty root.
    EXPECT_TRUE(doc.Reset("New"));
    EXPECT_EQ(doc.GetName(doc.Root()), "New");
    EXPECT_TRUE(doc.FirstChild(doc.Root()).IsNull());
    EXPECT_EQ(doc.Serialize(60).str(), "<New/>\r\n");
}

TEST(XmlDocument, DeepDocumentsNeedNoDeepStack) {
    auto nested = [](int levels) {
        std::string s;
        for (int i = 0; i < levels; ++i) s += "<a>";
        s += "x ";  // a trailing space, which a written text node reads back with
        for (int i = 0; i < levels; ++i) s += "</a>";
        return s;
    };
    // Root is level 0, so kMaxDepth + 1 nested tags reach exactly kMaxDepth; one more level must
    // be refused.
    const std::string deepest = nested(XmlDocument::kMaxDepth + 1);  // root is level 0
    const std::string tooDeep = nested(XmlDocument::kMaxDepth + 2);
    bool parsedDeepest = false, refusedTooDeep = false, wroteDeepest = false;
    ASSERT_TRUE(RunOnSmallStack([&] {
        XmlDocument doc;
        parsedDeepest = doc.Parse(deepest.c_str());
        const std::string text = doc.Serialize(60).str();
        XmlDocument back;
        wroteDeepest = back.Parse(text.c_str()) && back.Serialize(60).str() == text;
        // The refused parse also empties doc, as any other failure does.
        refusedTooDeep = !doc.Parse(tooDeep.c_str()) && doc.FirstChild(doc.Root()).IsNull();
    }));
    EXPECT_TRUE(parsedDeepest);
    EXPECT_TRUE(wroteDeepest);
    EXPECT_TRUE(refusedTooDeep);

    // 100 MB of opening tags fails cleanly and at once.
    std::string flood;
    // Reserving once keeps building the 100 MiB string from reallocating and copying on every
    // append.
    flood.reserve(100u << 20);
    while (flood.size() < (100u << 20)) flood += "<a>";
    XmlDocument doc;
    // At 3 bytes a tag this is about 35 million levels, far past kMaxDepth, so the parse must fail
    // without building them all.
    EXPECT_FALSE(doc.Parse(flood.c_str()));
    EXPECT_TRUE(doc.FirstChild(doc.Root()).IsNull());

    // A tree built through AddChild has no depth limit; writing and freeing
    // a deep one still runs in a small stack.
    std::size_t written = 0;
    // Building has no depth check: a 3000-level tree is written, and a million-level chain is only
    // built and then freed when the lambda ends, all on the small stack.
    ASSERT_TRUE(RunOnSmallStack([&] {
        XmlDocument built;
        built.Reset("d");
        XmlNode n = built.Root();
        for (int i = 0; i < 3000; ++i) n = built.AddChild(n, "d");
        written = built.Serialize(60).size();
        XmlDocument chain;
        n = chain.Root();
        for (int i = 0; i < 1000000; ++i) n = chain.AddChild(n, "d");
    }));
    // Levels 0..3000 open with 0..3000 tabs, 0..2999 close the same way; the
    // innermost is "<d/>", the others "<d>" and "</d>", each line with CR LF.
    const std::size_t tabs = 3000u * 3001u / 2 + 2999u * 3000u / 2;
    // The tabs add 4,501,500 + 4,498,500 = 9,000,000, so the expected size is 9,000,000 + 6 +
    // 33,000 = 9,033,006 bytes.
    EXPECT_EQ(written, tabs + 6 + 3000 * (5 + 6));
}

TEST(XmlDocument, WideDocumentsParseAndWriteLinearly) {
    constexpr int kCount = 1000000;
    std::string text = "<list>";
    // Elements and text alternate, so each of the 2,000,000 children is its own sibling.
    for (int i = 0; i < kCount; ++i) text += "<e/>t";
    text += "</list>";
    XmlDocument doc;
    ASSERT_TRUE(doc.Parse(text.c_str()));
    int elements = 0, texts = 0;
    for (XmlNode n = doc.FirstChild(doc.Root()); !n.IsNull(); n = n.NextSibling())
        (n.IsText() ? texts : elements)++;
    EXPECT_EQ(elements, kCount);
    EXPECT_EQ(texts, kCount);
    const TextString out = doc.Serialize(60);
    EXPECT_EQ(out.size(), 8u + 1000000u * (7 + 4) + 9);
    XmlDocument back;
    // Parse also takes the TextString itself, not only a C string.
    EXPECT_TRUE(back.Parse(out));

    // Many attributes on one element: repeated names still replace in place.
    std::string attrs = "<A";
    // The names a0 to a9999 each appear twice, and the second pass carries the values 10000 to
    // 19999.
    for (int i = 0; i < 20000; ++i)
        attrs += " a" + std::to_string(i % 10000) + "=\"" + std::to_string(i) + "\"";
    attrs += "/>";
    ASSERT_TRUE(doc.Parse(attrs.c_str()));
    EXPECT_EQ(doc.GetAttribute(doc.Root(), "a0"), "10000");
    EXPECT_EQ(doc.GetAttribute(doc.Root(), "a9999"), "19999");
    // Width 0 disables wrapping, so the first attribute starts at offset 2, right after "<A".
    const std::string written = doc.Serialize(0).str();
    EXPECT_EQ(written.find(" a0=\"10000\" a1=\"10001\""), 2u);

    // ... and one such element does not slow down the many small ones after it.
    attrs.replace(attrs.size() - 2, 2, ">");
    for (int i = 0; i < 200000; ++i) attrs += "<b x=\"1\" x=\"2\"/>";
    attrs += "</A>";
    ASSERT_TRUE(doc.Parse(attrs.c_str()));
    // Each child repeats x, so the last value, "2", wins in every one of the 200,000 elements.
    EXPECT_EQ(doc.FirstChild(doc.Root()).GetAttribute("x"), "2");
}

}  // namespace
}  // namespace morvent
