#ifndef XLSXSHEETSCANNER_H
#define XLSXSHEETSCANNER_H

#include <QtGlobal>

#include <string>
#include <vector>

class QIODevice;
class XlsxRowAssembler;

// A quick reader for worksheet XML as spreadsheet writers emit it: UTF-8, elements, attributes
// and plain text. It walks the bytes as they are inflated and hands the rows, cells and values
// to the assembler without building a string per element, which is what made a general XML
// parser the larger part of reading a numbers workbook. Whatever it does not handle (comments,
// CDATA, entity references in a value, other encodings, a cell reference it cannot read) or
// finds broken (mismatched or missing end tags, a cut-short document) makes it give up with
// Unsure; the rows delivered by then stand, and a general parser takes the sheet from there.
// Not thread-safe; one per sheet read.
class XlsxSheetScanner
{
public:
    enum class Outcome { Done, Stopped, Unsure };

    XlsxSheetScanner(QIODevice &in, XlsxRowAssembler &rows);
    Outcome run();

private:
    enum class Step { Ok, More, Bad, Stop };

    bool fill();
    bool passText(const char *b, const char *e);
    Step tag();
    Step declaration();
    Step endTag();
    Step startTag();
    Step openElement(const char *name, int size, const char *r, int rSize, const char *t,
                     int tSize);
    Step closeElement(const char *name, int size);

    QIODevice &in;
    XlsxRowAssembler &rows;
    std::vector<char> buf;
    std::size_t pos = 0; // next byte to look at
    std::size_t len = 0; // bytes held
    std::size_t nextRead = 16 * 1024;
    bool ended = false; // the device has nothing more
    bool readFailed = false;
    std::vector<std::string> open; // names of the elements open, outermost first
    int depth = 0;
    bool rootSeen = false;
};

#endif // XLSXSHEETSCANNER_H
