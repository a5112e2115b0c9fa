/*
 * Turns the bytes of a worksheet into calls on an XlsxRowAssembler, working directly in one
 * buffer. run() alternates between text, given to passText(), and tags, given to tag(), which
 * picks declaration(), startTag() or endTag(). A tag that is not wholly in the buffer yields
 * Step::More without moving pos; run() then calls fill() and the tag is parsed again from its
 * start. Only fill() moves or resizes the buffer, so pointers into it hold within one step but not
 * across a fill(). The names in open, counted by depth, are what end tags are matched against.
 */
#include "review/xlsxsheetscanner.h"

#include "review/xlsxrowassembler.h"

#include <QByteArray>
#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kChunk = 256 * 1024;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameEnd(char c)
{
    return isSpace(c) || c == '>' || c == '/' || c == '=';
}

// The name without its namespace prefix, as QXmlStreamReader::name() gives it.
bool localNameIs(const char *name, int size, char want)
{
    // Needs a size of at least 1, which startTag() and endTag() ensure by refusing empty names.
    // "x:c" matches 'c' through the colon before it; "src" does not.
    return name[size - 1] == want && (size == 1 || name[size - 2] == ':');
}

bool localNameIs(const char *name, int size, const char *want)
{
    const int n = int(std::strlen(want));
    return size >= n && std::memcmp(name + size - n, want, std::size_t(n)) == 0
           && (size == n || name[size - n - 1] == ':');
}

// A cell reference as writers put it ("AB12"); anything else is left to the general parser.
bool plainCellRef(const char *r, int n)
{
    // "AB12" stops the loop at 2 and leaves only digits. Letting it run to four letters tells
    // "ABCD1" (i is 4, refused) from a three-letter column.
    int i = 0;
    while (i < n && i < 4 && r[i] >= 'A' && r[i] <= 'Z')
        ++i;
    if (i == 0 || i > 3 || i == n)
        return false;
    for (; i < n; ++i)
        if (r[i] < '0' || r[i] > '9')
            return false;
    return true;
}

// A row number of up to nine digits.
bool plainNumber(const char *r, int n, int &out)
{
    // Nine digits stay at or below 999999999, within a 32-bit int, so the sum below cannot
    // overflow.
    constexpr int kMaxDigits = 9;
    if (n == 0 || n > kMaxDigits)
        return false;
    out = 0;
    for (int i = 0; i < n; ++i) {
        if (r[i] < '0' || r[i] > '9')
            return false;
        out = out * 10 + (r[i] - '0');
    }
    return true;
}

bool plainWord(const char *t, int n)
{
    for (int i = 0; i < n; ++i)
        if (!((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z')))
            return false;
    return true;
}

} // namespace

XlsxSheetScanner::XlsxSheetScanner(QIODevice &device, XlsxRowAssembler &assembler)
    : in(device), rows(assembler)
{
}

// Adds bytes after the unread ones; false at the end of the device or on a read error, with
// readFailed telling the two apart.
bool XlsxSheetScanner::fill()
{
    if (ended)
        return false;
    // What is left from pos on moves to the front; a token longer than the buffer grows it.
    if (pos > 0)
        std::memmove(buf.data(), buf.data() + pos, len - pos);
    len -= pos;
    pos = 0;
    // At least half a chunk stays free, so the read is never asked for 0 bytes, which would look
    // like the end. With 130 KiB left over in a 256 KiB buffer, 126 KiB are free and the buffer
    // doubles to 512 KiB.
    if (buf.size() - len < kChunk / 2)
        buf.resize(std::max(buf.size() * 2, len + kChunk));
    // Small reads first: a caller that wants only the title row (the module's name) should not
    // inflate a quarter of a megabyte for it.
    const qint64 n = in.read(buf.data() + len, qint64(std::min(buf.size() - len, nextRead)));
    // 16 KiB, then 64 KiB, then 256 KiB from there on.
    nextRead = std::min(kChunk, nextRead * 4);
    if (n <= 0) {
        ended = true;
        readFailed = n < 0;
        return false;
    }
    len += std::size_t(n);
    return true;
}

// Text that crosses the end of the buffer comes in pieces, so the assembler can get several text()
// calls for one value.
bool XlsxSheetScanner::passText(const char *b, const char *e)
{
    if (depth == 0) {
        for (const char *p = b; p < e; ++p)
            if (!isSpace(*p))
                return false;
        return true;
    }
    // Outside a value, text has no effect and is not checked for entities either.
    if (!rows.inValue())
        return true;
    // An entity or a line end the parser would normalise: the general parser knows those.
    const std::size_t n = std::size_t(e - b);
    if (std::memchr(b, '&', n) || std::memchr(b, '\r', n))
        return false;
    rows.text(b, int(n));
    return true;
}

XlsxSheetScanner::Outcome XlsxSheetScanner::run()
{
    if (!fill())
        return Outcome::Unsure;
    if (len >= 3 && std::memcmp(buf.data(), "\xEF\xBB\xBF", 3) == 0)
        pos = 3;
    else if (buf[0] != '<')
        return Outcome::Unsure; // another encoding, or no XML at all
    for (;;) {
        const char *b = buf.data() + pos;
        const char *e = buf.data() + len;
        const char *lt = static_cast<const char *>(std::memchr(b, '<', std::size_t(e - b)));
        if (!passText(b, lt ? lt : e))
            return Outcome::Unsure;
        if (!lt) {
            // This text has been handed on, so it is dropped before the refill and not passed
            // twice.
            pos = len;
            if (!fill())
                break;
            continue;
        }
        pos = std::size_t(lt - buf.data());
        switch (tag()) {
        case Step::Ok: break;
        case Step::Stop: return Outcome::Stopped;
        case Step::Bad: return Outcome::Unsure;
        case Step::More:
            if (!fill())
                return Outcome::Unsure; // cut short inside a tag
            break;
        }
    }
    // The input ran out between tags: that is a whole document only if a root was opened and
    // closed again and the device ended without a read error.
    return rootSeen && depth == 0 && !readFailed ? Outcome::Done : Outcome::Unsure;
}

XlsxSheetScanner::Step XlsxSheetScanner::tag()
{
    if (len - pos < 2)
        return Step::More;
    switch (buf[pos + 1]) {
    case '!': return Step::Bad; // comments, CDATA, a document type
    case '?': return declaration();
    case '/': return endTag();
    default: return startTag();
    }
}

XlsxSheetScanner::Step XlsxSheetScanner::declaration()
{
    const char *b = buf.data() + pos;
    const char *e = buf.data() + len;
    const char *close = nullptr;
    for (const char *p = b + 2; p + 1 < e; ++p) {
        if (p[0] == '?' && p[1] == '>') {
            close = p;
            break;
        }
    }
    if (!close)
        return Step::More;
    // Only the declaration before the root; it must not name an encoding other than UTF-8.
    if (rootSeen || depth > 0 || std::strncmp(b, "<?xml", 5) != 0)
        return Step::Bad;
    const std::string decl(b, close);
    const std::size_t enc = decl.find("encoding");
    if (enc != std::string::npos) {
        const std::size_t q = decl.find_first_of("\"'", enc);
        // For encoding="UTF-8", q is the opening quote, five characters follow and q + 6 is the
        // closing quote. "UTF-16" gives "UTF-1" and is refused.
        if (q == std::string::npos || q + 6 >= decl.size())
            return Step::Bad;
        const std::string name = decl.substr(q + 1, 5);
        if (qstricmp(name.c_str(), "utf-8") != 0 || decl[q + 6] != decl[q])
            return Step::Bad;
    }
    pos = std::size_t(close + 2 - buf.data());
    return Step::Ok;
}

XlsxSheetScanner::Step XlsxSheetScanner::endTag()
{
    const char *b = buf.data() + pos + 2;
    const char *e = buf.data() + len;
    const char *p = b;
    while (p < e && !isNameEnd(*p))
        ++p;
    const char *nameEnd = p;
    while (p < e && isSpace(*p))
        ++p;
    if (p >= e)
        return Step::More;
    if (*p != '>' || nameEnd == b || depth == 0)
        return Step::Bad;
    // The innermost open element has to match byte for byte, its prefix included.
    const std::string &opened = open[std::size_t(depth - 1)];
    const int n = int(nameEnd - b);
    if (int(opened.size()) != n || std::memcmp(opened.data(), b, std::size_t(n)) != 0)
        return Step::Bad;
    --depth;
    pos = std::size_t(p + 1 - buf.data());
    return closeElement(b, n);
}

XlsxSheetScanner::Step XlsxSheetScanner::startTag()
{
    const char *const name = buf.data() + pos + 1;
    const char *e = buf.data() + len;
    const char *p = name;
    while (p < e && !isNameEnd(*p))
        ++p;
    if (p >= e)
        return Step::More;
    const int nameSize = int(p - name);
    if (nameSize == 0 || (depth == 0 && rootSeen))
        return Step::Bad; // no name, or a second root
    const char *r = nullptr;
    const char *t = nullptr;
    int rSize = 0;
    int tSize = 0;
    bool selfClosing = false;
    for (;;) {
        while (p < e && isSpace(*p))
            ++p;
        if (p >= e)
            return Step::More;
        if (*p == '>')
            break;
        if (*p == '/') {
            if (p + 1 >= e)
                return Step::More;
            if (p[1] != '>')
                return Step::Bad;
            selfClosing = true;
            ++p;
            break;
        }
        const char *attr = p;
        while (p < e && !isNameEnd(*p))
            ++p;
        const int attrSize = int(p - attr);
        while (p < e && isSpace(*p))
            ++p;
        if (p >= e)
            return Step::More;
        if (attrSize == 0 || *p != '=')
            return Step::Bad;
        ++p;
        while (p < e && isSpace(*p))
            ++p;
        if (p >= e)
            return Step::More;
        if (*p != '"' && *p != '\'')
            return Step::Bad;
        const char *value = p + 1;
        const char *quote =
            static_cast<const char *>(std::memchr(value, *p, std::size_t(e - value)));
        if (!quote)
            return Step::More;
        if (std::memchr(value, '<', std::size_t(quote - value)))
            return Step::Bad;
        // Only the unprefixed names count, and the values stay undecoded slices of the buffer;
        // openElement() checks their characters before it uses them.
        if (attrSize == 1 && attr[0] == 'r') {
            r = value;
            rSize = int(quote - value);
        } else if (attrSize == 1 && attr[0] == 't') {
            t = value;
            tSize = int(quote - value);
        }
        p = quote + 1;
    }
    // From here on the whole tag is in the buffer and More can no longer be returned, so a refill
    // never makes the assembler see an element twice.
    pos = std::size_t(p + 1 - buf.data());
    rootSeen = true;
    if (!selfClosing) {
        // Entries of open past depth are leftovers; they are overwritten, which reuses their
        // storage instead of allocating a string per element.
        if (std::size_t(depth) == open.size())
            open.emplace_back(name, std::size_t(nameSize));
        else
            open[std::size_t(depth)].assign(name, std::size_t(nameSize));
        ++depth;
    }
    const Step s = openElement(name, nameSize, r, rSize, t, tSize);
    if (s != Step::Ok || !selfClosing)
        return s;
    // A self-closing element has no end tag to come and was not put on open, so it is closed here.
    return closeElement(name, nameSize);
}

XlsxSheetScanner::Step XlsxSheetScanner::openElement(const char *name, int size, const char *r,
                                                     int rSize, const char *t, int tSize)
{
    if (localNameIs(name, size, 'c')) {
        // A missing r gives column -1 below; a reference or type that is not plain ends the scan
        // before the cell is started.
        if ((r && !plainCellRef(r, rSize)) || (t && !plainWord(t, tSize)))
            return Step::Bad;
        rows.startCell(r ? XlsxRowAssembler::columnOf(r, rSize) : -1,
                       XlsxRowAssembler::typeOf(t, tSize));
    } else if (localNameIs(name, size, 'v') || localNameIs(name, size, 't')) {
        rows.startValue();
    } else if (localNameIs(name, size, "row")) {
        int number = 0;
        if (r && !plainNumber(r, rSize, number))
            return Step::Bad;
        // Without r the row is announced with false and number 0, just as readSheetXml() does.
        rows.startRow(r != nullptr, number);
    }
    return Step::Ok;
}

XlsxSheetScanner::Step XlsxSheetScanner::closeElement(const char *name, int size)
{
    if (localNameIs(name, size, 'v') || localNameIs(name, size, 't')) {
        if (rows.inValue())
            rows.endValue();
    } else if (localNameIs(name, size, 'c')) {
        rows.endCell();
    } else if (localNameIs(name, size, "row")) {
        if (!rows.endRow())
            return Step::Stop;
    }
    return Step::Ok;
}
