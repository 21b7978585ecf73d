/*
 * Turns an invoice given as key = value lines or a flat JSON object into the fixed-width text that
 * a template calls for, and cuts result and record texts back into named fields. Template::Parse
 * has to run first, because field widths, allowed keys and split positions come from its item
 * list. Input then flows from ParseInvoiceFile through ParseInvoiceText and one of two parsers
 * into InvoiceInput, which BuildInvoiceText checks and lays out. SplitIssueResult and SplitRecords
 * use the same widths to read answers, and LongCodeContent packs decoded fields into bytes.
 * Failures come back as false, usually with a message in `error`.
 */
#include "invoice_form.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "os.h"

namespace skptool {
namespace {

constexpr const char* kHex = "0123456789ABCDEF";

// An empty string passes, and so does an odd number of digits; callers that need whole bytes or a
// minimum length test for that themselves. The unsigned char matters because std::isxdigit is
// undefined for negative values.
bool IsHex(const std::string& s) {
    for (unsigned char c : s)
        if (!std::isxdigit(c)) return false;
    return true;
}

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The mask keeps the low byte, so the result is two upper-case digits whatever is passed in: 0x1FE
// gives "FE".
std::string Hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// Two digits per character, high nibble first, so "Hi" becomes "4869". BuildInvoiceText writes the
// closing text this way.
std::string HexOfText(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

// Whether the number written with these digit values (most significant
// first) in `base` fits into `bytes` bytes.
bool FitsBytes(const std::vector<unsigned>& digits, unsigned base, unsigned bytes) {
    // Keeps a running value as bytes and does value = value * base + digit for each digit. A carry
    // left over after the top byte means overflow: 2, 5, 6 in base 10 with one byte goes 2, 25,
    // 256, which leaves byte 0 and carry 1. With zero bytes, only a number made of zero digits (or
    // none) fits.
    std::vector<unsigned> acc(bytes, 0);  // big-endian bytes
    for (unsigned d : digits) {
        unsigned carry = d;
        for (std::size_t i = acc.size(); i-- > 0;) {
            const unsigned v = acc[i] * base + carry;
            acc[i] = v & 0xFF;
            carry = v >> 8;
        }
        if (carry) return false;
    }
    return true;
}

// Describes a field's limits for error messages, so that the user sees both the character width
// and the record bytes that bound the value.
std::string FieldWhat(const Item& it) {
    std::string w = "item " + std::to_string(it.index) + " (" + it.TypeName() + "): " +
                    std::to_string(it.TextWidth()) + " " + it.KindName() + " characters in " +
                    std::to_string(it.recordBytes) + " record bytes";
    return w;
}

// Uses local time, so the default date follows the machine's time zone. tm counts years from 1900
// and months from 0, hence the two corrections.
std::string Today() {
    const std::tm tm = os::LocalTime(std::time(nullptr));
    char b[48];
    std::snprintf(b, sizeof b, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return b;
}

// Bundles the input and the error string for the field helpers. It holds references, so it must
// not outlive either of them.
struct Context {
    const InvoiceInput& in;
    std::string& error;
    std::string Where(const std::string& key) const {
        auto it = in.values.find(key);
        std::string w = in.source.empty() ? std::string("invoice") : in.source;
        // The line is added only when it is positive, so values that carry no line number still
        // give a readable message.
        if (it != in.values.end() && it->second.line > 0) w += ":" + std::to_string(it->second.line);
        return w + ": " + key;
    }
    // Returns false so that a check can report and leave in one statement: return c.Fail(key,
    // why).
    bool Fail(const std::string& key, const std::string& why) const {
        error = Where(key) + ": " + why;
        return false;
    }
    // Null means the key was not given, while a pointer to an empty string means it was given with
    // no value. Number and the detail handling in BuildInvoiceText treat the two differently. The
    // pointer refers into the input map and lasts as long as that entry.
    const std::string* Find(const std::string& key) const {
        auto it = in.values.find(key);
        return it == in.values.end() ? nullptr : &it->second.text;
    }
};

// A hexadecimal field of at most `width` characters, zeros in front.
bool HexField(const Context& c, const std::string& key, std::size_t width, std::string& out,
              const std::string& dflt = "") {
    const std::string* v = c.Find(key);
    // The default stands in only for an absent key; a key given as empty becomes all zeros.
    std::string s = v ? *v : dflt;
    if (!IsHex(s)) return c.Fail(key, "'" + s + "' is not hexadecimal (" + std::to_string(width) + " digits 0-9 A-F)");
    // This test has to precede the padding, since width - s.size() is unsigned and would wrap. It
    // also means that a width of 0 accepts nothing but an empty value.
    if (s.size() > width)
        return c.Fail(key, "'" + s + "' has " + std::to_string(s.size()) + " characters, the field holds " +
                               std::to_string(width) + " hexadecimal digits");
    // For width 12, "1a" becomes "00000000001A".
    out = std::string(width - s.size(), '0') + Upper(s);
    return true;
}

// An absent or blank number becomes twenty zeros; a shorter one is upper-cased and filled with
// spaces on the right to 20 characters. LongCodeContent relies on both forms, cutting at the first
// space and testing for the twenty zeros.
bool TaxNumber(const Context& c, const std::string& key, std::string& out) {
    const std::string* v = c.Find(key);
    std::string s = v ? Upper(*v) : std::string(20, '0');
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.empty()) s = std::string(20, '0');
    for (unsigned char ch : s)
        if (!std::isalnum(ch))
            return c.Fail(key, "'" + s + "' is not a taxpayer number (up to 20 digits and letters A-Z)");
    if (s.size() > 20)
        return c.Fail(key, "'" + s + "' has " + std::to_string(s.size()) + " characters, a taxpayer number at most 20");
    out = s + std::string(20 - s.size(), ' ');
    return true;
}

// One template field: the caller's text (`text`) and the read-back form.
bool TemplateField(const Context& c, const Item& it, std::string& text, std::string& decoded) {
    const std::string key = it.Key();
    const std::size_t width = it.TextWidth();
    const std::string* v = c.Find(key);
    // Hexadecimal fields skip the digit conversion below: their width already comes from the
    // record bytes, so a value that fits the width fits the record.
    if (!it.Converted() || it.Kind() == 0x40) {
        if (!HexField(c, key, width, text)) return false;
        decoded = text;
        return true;
    }
    std::string s = v ? *v : std::string();
    const unsigned kind = it.Kind();
    // Refuses unknown kinds before the conversion, because the last branch of the loop below
    // treats what is left as base 36.
    if (!it.KindKnown())
        return c.Fail(key, "conversion kind " + Hex2(kind) + " of " + FieldWhat(it) + " is not one the library converts");
    std::vector<unsigned> digits;
    unsigned base = 10;
    char zero = '0';
    if (kind == 0x30) {
        base = 96;
        // A space is digit 0 in base 96, so a leading one adds nothing to the number and would
        // vanish, as a leading zero does in decimal.
        if (!s.empty() && s[0] == ' ') return c.Fail(key, "'" + s + "' starts with a space, which the record does not keep");
        for (unsigned char ch : s) {
            if (ch < 0x20 || ch > 0x7E) return c.Fail(key, "'" + s + "' holds a character that is not printable ASCII");
            // Printable characters count from the space: ' ' is 0, '!' is 1 and '~' is 94.
            digits.push_back(ch - 0x20u);
        }
    } else {
        // Letters and base-36 digits are accepted in lower case; printable text keeps its case
        // because both cases are distinct digits there.
        if (kind == 0x10 || kind == 0x20) s = Upper(s);
        for (unsigned char ch : s) {
            bool ok = false;
            unsigned d = 0;
            if (kind == 0x00) {
                ok = std::isdigit(ch);
                d = ch - '0';
            } else if (kind == 0x10) {
                ok = ch >= 'A' && ch <= 'Z';
                d = ch - 'A';
                base = 26;
                zero = 'A';
            } else {
                ok = std::isdigit(ch) || (ch >= 'A' && ch <= 'Z');
                d = std::isdigit(ch) ? ch - '0' : ch - 'A' + 10u;
                base = 36;
            }
            // The digit computed above is meaningless when ok is false, so this return must come
            // before it is stored.
            if (!ok) return c.Fail(key, "'" + s + "' does not fit " + FieldWhat(it));
            digits.push_back(d);
        }
    }
    // Keeps the unsigned subtraction in the padding below from wrapping.
    if (s.size() > width)
        return c.Fail(key, "'" + s + "' has " + std::to_string(s.size()) + " characters; " + FieldWhat(it));
    // The character width can allow more than the record bytes hold. With four decimal characters
    // and one record byte, 0255 passes and 0256 is refused here.
    if (!FitsBytes(digits, base, it.recordBytes))
        return c.Fail(key, "'" + s + "' is too large for " + FieldWhat(it));
    // Printable text is filled with spaces at the end, after its digits were taken, so the fill
    // does not count towards the number. DigitsOf strips the same spaces when it reads a field
    // back. The other kinds are filled in front, so a decimal "42" of width 6 becomes "000042".
    if (kind == 0x30) {
        text = s + std::string(width - s.size(), ' ');
    } else {
        text = std::string(width - s.size(), zero) + s;
    }
    decoded = text;
    return true;
}

bool Number(const Context& c, const std::string& key, unsigned lo, unsigned hi, unsigned dflt, unsigned& out) {
    const std::string* v = c.Find(key);
    // The default applies to an absent key only; a key given without a value fails the check
    // below.
    if (!v) {
        out = dflt;
        return true;
    }
    const std::string& s = *v;
    // At most three digits are let through to std::stoul, so it can neither throw nor overflow.
    // The tests run left to right, which keeps stoul away from empty or non-numeric text. It also
    // caps what can be read at 999, whatever `hi` says.
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos ||
        unsigned(std::stoul(s)) < lo || unsigned(std::stoul(s)) > hi)
        return c.Fail(key, "'" + s + "' is not a number from " + std::to_string(lo) + " to " + std::to_string(hi));
    out = unsigned(std::stoul(s));
    return true;
}

// ---------------------------------------------------------------- parsing files

bool ParseKeyValue(const std::string& text, const std::string& source, InvoiceInput& out, std::string& error) {
    std::istringstream s(text);
    std::string line;
    int n = 0;
    while (std::getline(s, line)) {
        ++n;
        // Files with CRLF line ends leave a '\r' here, which would otherwise become part of the
        // value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#') continue;
        // The first '=' separates key and value, so a value may itself contain '='.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            error = source + ":" + std::to_string(n) + ": expected key = value, got '" + line.substr(b) + "'";
            return false;
        }
        // b is the first non-blank character and eq is not a blank, so eq is never before b. When
        // they are equal the key is empty, which is refused further down.
        std::string key = line.substr(b, eq - b);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        std::string value = line.substr(eq + 1);
        // A value starts after the blanks that follow "="; a comment needs a
        // blank before "#" so that values may hold "#".
        const std::size_t vb = value.find_first_not_of(" \t");
        // A value that begins with '#' is all comment, so "key = # note" gives an empty value. The
        // key still counts as given.
        value = vb == std::string::npos || value[vb] == '#' ? std::string() : value.substr(vb);
        // Starts at 1 because each step looks at the character before. In "a#1 # note" the first
        // '#' follows a letter and stays, the second follows a blank and cuts, and the trim below
        // leaves "a#1".
        for (std::size_t i = 1; i < value.size(); ++i)
            if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
                value.resize(i);
                break;
            }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        // Quotes keep blanks at either end: closing = "  text  ".
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (key.empty()) {
            error = source + ":" + std::to_string(n) + ": a value without a key";
            return false;
        }
        // A repeated key is an error rather than a silent choice between two values.
        if (out.values.count(key)) {
            error = source + ":" + std::to_string(n) + ": " + key + ": given twice";
            return false;
        }
        // The line number is kept with the value so that later checks, such as those in
        // BuildInvoiceText, can still point at the line.
        out.values[key] = {value, n};
    }
    return true;
}

// Reads one flat JSON object in a single forward pass; nested objects, arrays, true, false and
// null are refused. The cursor i_ and the line count line_ are shared by the helpers, and entries
// land in the same InvoiceInput map that ParseKeyValue fills.
class Json {
public:
    Json(const std::string& t, const std::string& source, InvoiceInput& out, std::string& error)
        : t_(t), source_(source), out_(out), error_(error) {}

    bool Parse() {
        Blank();
        if (!Take('{')) return Fail("a JSON invoice is one object: { \"key\": \"value\", ... }");
        Blank();
        if (Take('}')) return End();
        for (;;) {
            Blank();
            std::string key, value;
            // Taken before the key is read, so an entry is reported at the line of its key even if
            // the value stands on a later line.
            const int line = line_;
            if (!String(key)) return Fail("expected a key in double quotes");
            Blank();
            if (!Take(':')) return Fail("expected ':' after \"" + key + "\"");
            Blank();
            if (Peek() == '"') {
                // No message is set here: the opening quote is known to be there, so each way
                // String can still fail has already reported its own reason.
                if (!String(value)) return false;
            } else if (Peek() == '-' || std::isdigit(static_cast<unsigned char>(Peek()))) {
                while (i_ < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[i_])) || t_[i_] == '-')) value += t_[i_++];
            } else {
                return Fail(key + ": values are strings or whole numbers");
            }
            if (out_.values.count(key)) return Fail(key + ": given twice");
            out_.values[key] = {value, line};
            Blank();
            // After a comma the loop expects another key, so a trailing comma as in {"a": 1,} is
            // an error.
            if (Take(',')) continue;
            if (Take('}')) return End();
            return Fail("expected ',' or '}' after the value of " + key);
        }
    }

private:
    bool End() {
        Blank();
        if (i_ != t_.size()) return Fail("text after the closing '}'");
        return true;
    }
    // Past the end it yields '\0', which matches none of the characters the parser asks for, so
    // callers need no bounds test of their own.
    char Peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
    bool Take(char c) {
        if (Peek() != c) return false;
        ++i_;
        return true;
    }
    void Blank() {
        while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) {
            // Lines are counted here alone. That is enough because String refuses a raw line end,
            // so the cursor passes a '\n' nowhere else.
            if (t_[i_] == '\n') ++line_;
            ++i_;
        }
    }
    bool String(std::string& out) {
        if (!Take('"')) return false;
        while (i_ < t_.size()) {
            const char c = t_[i_++];
            if (c == '"') return true;
            if (c == '\n') return Fail("a line end inside a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = Peek();
            // If the text ends right after the backslash, Peek gave '\0' and the cursor now stands
            // one past the end; the default case then fails, and parsing stops.
            ++i_;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'u': {
                // The length is tested before substr, which would otherwise return fewer than four
                // digits that could still pass IsHex.
                if (i_ + 4 > t_.size() || !IsHex(t_.substr(i_, 4))) return Fail("a bad \\u escape");
                const unsigned v = unsigned(std::stoul(t_.substr(i_, 4), nullptr, 16));
                i_ += 4;
                // The cursor has already moved past the four digits, so the message steps back to
                // quote them.
                if (v > 0x7F) return Fail("only ASCII characters fit an invoice text (\\u" + t_.substr(i_ - 4, 4) + ")");
                out += char(v);
                break;
            }
            default: return Fail("a bad escape in a string");
            }
        }
        return Fail("a string without its closing quote");
    }
    bool Fail(const std::string& why) {
        error_ = source_ + ":" + std::to_string(line_) + ": " + why;
        return false;
    }

    // The text and source are referenced, not copied, so the object must not outlive them.
    // ParseInvoiceText uses it as a temporary within one statement.
    const std::string& t_;
    const std::string& source_;
    InvoiceInput& out_;
    std::string& error_;
    std::size_t i_ = 0;
    int line_ = 1;
};

// Keys that are accepted whatever the template lists. A new fixed key read by BuildInvoiceText
// must be added here too, or its check for unknown keys will refuse it.
const char* const kFixedKeys[] = {"type", "mode", "date", "head2", "head3", "head4", "code",
                                  "taxpayer1", "taxpayer2", "taxpayer3", "middle1", "middle2",
                                  "detail_lead", "code_variant", "code_version", "detail", "closing"};

}  // namespace

bool IsCalendarDate(const std::string& d) {
    // Eight digits exactly, which also means the std::stoi calls below cannot throw.
    if (d.size() != 8 || d.find_first_not_of("0123456789") != std::string::npos) return false;
    const int year = std::stoi(d.substr(0, 4)), month = std::stoi(d.substr(4, 2)), day = std::stoi(d.substr(6, 2));
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    // Century years are leap years only when divisible by 400, so 20000229 is accepted and
    // 19000229 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// ---------------------------------------------------------------- items

std::size_t Item::TextWidth() const {
    // Width in characters. Hexadecimal forms need two characters per record byte; printable text
    // has one character per text unit and the other converted kinds have two. Building, splitting
    // and the sample all take their widths from here, so a change shifts each position after the
    // field.
    if (!IsField()) return 0;
    if (!Converted() || Kind() == 0x40) return 2u * recordBytes;
    if (Kind() == 0x30) return textUnits;
    return 2u * textUnits;
}

// Unconverted items always count as known, since their bytes are passed through as hexadecimal.
bool Item::KindKnown() const { return !Converted() || Kind() <= 0x40; }

std::string Item::KindName() const {
    if (!IsField()) return "-";
    if (!Converted()) return "hexadecimal";
    switch (Kind()) {
    case 0x00: return "decimal";
    case 0x10: return "letters A-Z";
    case 0x20: return "base-36";
    case 0x30: return "printable";
    case 0x40: return "hexadecimal";
    default: return "unknown kind " + Hex2(Kind());
    }
}

std::string Item::TypeName() const {
    switch (type) {
    case 0x00: return "invoice code";
    case 0x01: return "invoice number";
    case 0xFD: return "code parameters";
    case 0xFE: return "short code";
    case 0xFF: return "long code";
    default: return "field " + Hex2(type);
    }
}

// The hexadecimal part is upper case and keys are compared exactly, so type 0x0A is "field.0A" and
// not "field.0a".
std::string Item::Key() const { return "field." + Hex2(type); }

bool Template::Parse(const std::string& hex, std::string& error) {
    bytes.clear();
    items.clear();
    // Ensures that each two-character piece below is a valid byte, so std::stoul cannot throw.
    if (hex.size() % 2 || !IsHex(hex)) {
        error = "the template is not hexadecimal text";
        return false;
    }
    for (std::size_t i = 0; i < hex.size(); i += 2) bytes.push_back((unsigned char)std::stoul(hex.substr(i, 2), nullptr, 16));
    if (bytes.size() < 6 || bytes[0] != 0xC0) {
        error = "the disk's answer is not an invoice template (its first byte is not C0)";
        return false;
    }
    // Bytes 1 and 2 give the length of the item list in bytes, high byte first, at four bytes per
    // item: 00 28 is 40 bytes, or 10 items.
    declaredItems = ((unsigned(bytes[1]) << 8) | bytes[2]) / 4;
    kind = bytes[3];
    longFlags = bytes[4];
    shortFlags = bytes[5];
    // Limits the walk to items that are really present when the answer is shorter than it claims.
    // declaredItems keeps the claimed number, which the 30-item check uses.
    const std::size_t count = std::min<std::size_t>(declaredItems, (bytes.size() - 6) / 4);
    bool seen[4] = {};
    for (std::size_t k = 0; k < count; ++k) {
        const unsigned char* p = bytes.data() + 6 + 4 * k;
        Item it;
        it.index = unsigned(k);
        it.type = p[0];
        it.textUnits = p[1];
        it.recordBytes = p[2];
        it.convFlags = p[3];
        items.push_back(it);
        // Four item types also fill the template's summary sizes, the first item of each type
        // winning. The slot numbers must match the order of the two pointer arrays below.
        const int slot = it.type == 0 ? 0 : it.type == 1 ? 1 : it.type == 0xFE ? 2 : it.type == 0xFF ? 3 : -1;
        if (slot < 0 || seen[slot]) continue;
        seen[slot] = true;
        unsigned* rec[] = {&codeRec, &numberRec, &shortRec, &longRec};
        unsigned* txt[] = {&codeText, &numberText, &shortText, &longBlock};
        *rec[slot] = it.recordBytes;
        *txt[slot] = it.textUnits;
    }
    // Keys must name one field each.
    for (std::size_t a = 0; a < items.size(); ++a)
        for (std::size_t b = a + 1; b < items.size(); ++b)
            if (items[a].IsField() && items[a].type == items[b].type) {
                error = "the template lists item type " + Hex2(items[a].type) + " twice";
                return false;
            }
    return true;
}

// Counted in hexadecimal characters, not bytes: it is the width of detail_lead both when the text
// is built and when a record is split. Other template kinds have no lead.
std::size_t Template::CodeParamOffset() const {
    switch (kind) {
    case 1: return 986;
    case 2: return 1480;
    default: return 0;
    }
}

std::size_t Template::LongChars() const {
    // Without this test an absent long code would lead to a division by zero.
    if (!longRec || !longBlock) return 0;
    // The record bytes as hexadecimal characters, divided into blocks, plus one block that is
    // added even when the division is exact. Each block prints four extra characters. With longRec
    // 40 and longBlock 16, 80 / 16 + 1 = 6 blocks of 20, or 120 characters.
    const std::size_t n = (2u * longRec) / longBlock + 1;
    return n * (longBlock + 4u);
}

std::string Template::Table() const {
    std::ostringstream o;
    o << "template kind " << kind << ", " << declaredItems << " items, long-code flags " << Hex2(longFlags)
      << ", short-code flags " << Hex2(shortFlags) << "\n";
    o << "  #  type  item              text  record  flags  conversion    long short  input key\n";
    for (const Item& it : items) {
        char line[200];
        std::string conv = it.IsField() ? (it.Converted() ? it.KindName() : "none (hex)") : "-";
        // The strings behind these c_str() calls are temporaries that live until the end of this
        // statement, so the formatting has to stay in one call. snprintf cuts an overlong row at
        // the buffer size.
        std::snprintf(line, sizeof line, "%3u  %s    %-16s %5u %7u    %s  %-13s %4s %5s  %s\n", it.index,
                      Hex2(it.type).c_str(), it.TypeName().c_str(), it.textUnits, it.recordBytes,
                      Hex2(it.convFlags).c_str(), conv.c_str(), it.InLong() ? "yes" : "-",
                      it.InShort() ? "yes" : "-",
                      it.IsField() ? (it.Key() + " (" + std::to_string(it.TextWidth()) + " characters)").c_str() : "");
        o << line;
    }
    o << "invoice code " << 2 * codeText << " digits in " << codeRec << " bytes; invoice number " << 2 * numberText
      << " digits in " << numberRec << " bytes\n";
    if (shortRec)
        o << "short code: " << shortRec << " record bytes, printed as " << ShortChars() << " characters\n";
    else
        o << "short code: none\n";
    if (longRec && longBlock)
        o << "long code: " << longRec << " record bytes, printed as " << LongChars() / (longBlock + 4u) << " blocks of "
          << longBlock + 4u << " characters (" << LongChars() << ")\n";
    else
        o << "long code: none\n";
    if (declaredItems > 30) o << "warning: more than 30 items: the library refuses to issue with this template\n";
    return o.str();
}

// ---------------------------------------------------------------- input

bool IsFixedKey(const std::string& key) {
    for (const char* k : kFixedKeys)
        if (key == k) return true;
    return false;
}

bool ParseInvoiceText(const std::string& text, const std::string& source, InvoiceInput& out, std::string& error) {
    // Clears earlier values first, since the check for repeated keys in both parsers looks at this
    // map.
    out.values.clear();
    out.source = source;
    const std::size_t b = text.find_first_not_of(" \t\r\n");
    // The first non-blank character picks the format. Blank text goes to the key = value parser
    // and succeeds with no values; ParseInvoiceFile is where that is refused.
    if (b != std::string::npos && text[b] == '{') return Json(text, source, out, error).Parse();
    return ParseKeyValue(text, source, out, error);
}

bool ParseInvoiceFile(const std::string& path, InvoiceInput& out, std::string& error) {
    std::string text;
    switch (os::ReadRegularFile(path, kMaxInvoiceFile, text)) {
    case os::FileRead::kOk: break;
    case os::FileRead::kNotRegular:
        error = path + ": not a regular file; an invoice file is a regular file of at most 1 MiB";
        return false;
    case os::FileRead::kTooLarge:
        error = path + ": larger than 1 MiB (1,048,576 bytes); an invoice file is at most that";
        return false;
    case os::FileRead::kCannotOpen:
    case os::FileRead::kReadError:
        error = path + ": cannot read the invoice file";
        return false;
    }
    // The path serves as the source name, so messages read path:line.
    if (!ParseInvoiceText(text, path, out, error)) return false;
    // A truncated or blank file must not issue an invoice of defaults, which
    // cannot be undone; the type alone is enough.
    if (out.values.empty()) {
        error = path + ": holds no field (the file is empty or blank); give at least type = N";
        return false;
    }
    return true;
}

bool InputNumber(const InvoiceInput& in, const std::string& key, unsigned max, unsigned& value, bool& present,
                 std::string& error) {
    Context c{in, error};
    // With the key absent the call succeeds with value 0, and `present` is what tells that apart
    // from a given 0. Because Number reads at most three digits, a `max` above 999 has no further
    // effect.
    present = c.Find(key) != nullptr;
    return Number(c, key, 0, max, 0, value);
}

bool BuildInvoiceText(const Template& t, const InvoiceInput& in, std::string& text,
                      std::map<std::string, std::string>& normalized, std::string& error) {
    Context c{in, error};
    // Every key must mean something for this template.
    for (const auto& [key, v] : in.values) {
        // Refusing unknown keys catches a misspelt one, which would otherwise be ignored while the
        // field silently took its default.
        if (IsFixedKey(key)) continue;
        bool known = false;
        for (const Item& it : t.items) known = known || (it.IsField() && it.Key() == key);
        if (!known) return c.Fail(key, "not a field of this invoice template (see skptool template)");
    }
    // The fault here and in the next check lies in the template and not in one value, so the
    // message is attached to the type that selects it.
    if (t.declaredItems > 30) return c.Fail("type", "the template has more than 30 items; the library refuses it");
    if (t.codeRec + t.numberRec > 16) return c.Fail("type", "the template's invoice code and number exceed 16 bytes");

    std::string part;
    text.clear();
    // Appends to the text and records the same value under its key, so the order of the put calls
    // is the layout of the invoice text. The closing length, the code parameters, the template
    // fields and the closing text are appended directly.
    auto put = [&](const std::string& key, const std::string& value) {
        text += value;
        normalized[key] = value;
    };
    if (!HexField(c, "date", 8, part, Today())) return false;
    // HexField lets A-F through and turns an empty value into zeros; this check rejects both.
    if (!IsCalendarDate(part)) return c.Fail("date", "'" + part + "' is not a calendar date (YYYYMMDD)");
    put("date", part);
    if (!HexField(c, "head2", 12, part)) return false;
    put("head2", part);
    if (!HexField(c, "head3", 72, part)) return false;
    put("head3", part);
    if (!HexField(c, "head4", 12, part)) return false;
    put("head4", part);
    {
        const std::string* v = c.Find("code");
        std::string s = v ? *v : std::string();
        if (s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos)
            return c.Fail("code", "'" + s + "' is not an invoice code (up to 12 decimal digits)");
        // Filled with zeros in front to 12 digits, so "42" becomes "000000000042".
        put("code", std::string(12 - s.size(), '0') + s);
    }
    for (const char* k : {"taxpayer1", "taxpayer2", "taxpayer3"}) {
        if (!TaxNumber(c, k, part)) return false;
        put(k, part);
    }
    // Checked this early because the closing length is written before middle2, while the text
    // itself goes in after the template's items.
    std::string closing;
    if (const std::string* v = c.Find("closing")) closing = *v;
    for (unsigned char ch : closing)
        if (ch < 0x20 || ch > 0x7E) return c.Fail("closing", "holds a character that is not printable ASCII");
    // The length is written as four hexadecimal digits, so this is the largest that fits.
    if (closing.size() > 0xFFFF) return c.Fail("closing", "longer than 65535 characters");
    if (!HexField(c, "middle1", 72, part)) return false;
    put("middle1", part);
    char n[8];
    std::snprintf(n, sizeof n, "%04X", unsigned(closing.size()));
    text += n;
    if (!HexField(c, "middle2", 12, part)) return false;
    put("middle2", part);

    // Tracks the size of the stored record next to the text. It differs from half the text length,
    // because converted fields are packed, so a branch that appends item data must also add its
    // record bytes for the multiple-of-512 rule at the end.
    std::size_t recordBytes = 140;
    bool detailDone = false, detailGiven = false;
    std::size_t detailAt = 0;  // where the detail bytes start in the text
    for (const Item& it : t.items) {
        if (it.IsField()) {
            std::string field, decoded;
            if (!TemplateField(c, it, field, decoded)) return false;
            text += field;
            normalized[it.Key()] = decoded;
            recordBytes += it.recordBytes;
        } else if (it.type == 0xFD && !detailDone) {
            detailDone = true;
            if (!HexField(c, "detail_lead", t.CodeParamOffset(), part)) return false;
            put("detail_lead", part);
            unsigned variant = 1, version = 2;
            if (!Number(c, "code_variant", 0, 9, 1, variant)) return false;
            if (!Number(c, "code_version", 1, 3, 2, version)) return false;
            // Eight characters, or four bytes: variant 1 and version 2 give "01000002".
            // SplitRecords cuts the same eight into variant, reserved and version.
            text += Hex2(variant) + "0000" + Hex2(version);
            normalized["code_variant"] = std::to_string(variant);
            normalized["code_version"] = std::to_string(version);
            const std::string* d = c.Find("detail");
            std::string detail = d ? Upper(*d) : std::string();
            if (!IsHex(detail) || detail.size() % 2)
                return c.Fail("detail", "'" + detail + "' is not whole bytes of hexadecimal text");
            detailAt = text.size();
            // A detail given as empty counts as given and is not filled with zeros below.
            detailGiven = d != nullptr;
            put("detail", detail);
            // `part` still holds detail_lead at this point; the 4 stands for the parameter bytes
            // just written.
            recordBytes += part.size() / 2 + 4 + detail.size() / 2;
        }
    }
    // Without such an item these keys would be dropped unseen, so giving one is an error.
    if (!detailDone)
        for (const char* k : {"detail_lead", "code_variant", "code_version", "detail"})
            if (c.Find(k)) return c.Fail(k, "this template has no code-parameters item (FD) to hold it");
    text += HexOfText(closing);
    normalized["closing"] = closing;
    // The library wants at least 280 characters plus twice the text units
    // of the fields (it counts a printable field's units twice as well).
    std::size_t units = 0;
    for (const Item& it : t.items)
        if (it.IsField()) units += it.textUnits;
    // A detail left out is as many zero bytes as that rule needs (and two
    // more where the record would end 64 or 65 past a multiple of 512).
    if (detailDone && !detailGiven) {
        // Missing characters are turned into bytes, rounded up. With 5 units the minimum is 290; a
        // text of 271 lacks 19, so 10 bytes are added and it becomes 291.
        std::size_t pad = text.size() < 280 + 2 * units ? (280 + 2 * units - text.size() + 1) / 2 : 0;
        // closing.size() is added by hand because recordBytes takes it in only further down.
        const std::size_t bytes = recordBytes + closing.size() + pad;
        if (bytes % 512 == 64 || bytes % 512 == 65) pad += 2;
        const std::string zeros(2 * pad, '0');
        // Inserted at the remembered place, right after the code parameters, since later fields
        // and the closing text already follow. detailAt stays valid because the text has only been
        // appended to since.
        text.insert(detailAt, zeros);
        normalized["detail"] += zeros;
        recordBytes += pad;
    }
    // Reached short only when the detail was given or the template has no place for one; the
    // padding above covers the remaining case.
    if (text.size() < 280 + 2 * units) {
        const std::size_t missing = (280 + 2 * units - text.size() + 1) / 2;
        return c.Fail(detailDone ? "detail" : "closing",
                      "the invoice text is " + std::to_string(text.size()) + " characters, the library asks for " +
                          std::to_string(280 + 2 * units) + " with this template: give " + std::to_string(missing) +
                          " more bytes of " + (detailDone ? "detail" : "closing text"));
    }
    recordBytes += closing.size();
    // For example 576 = 512 + 64 and 577 are refused. An omitted detail was already moved past
    // these sizes, so this concerns given details and templates without one.
    if (recordBytes % 512 == 64 || recordBytes % 512 == 65)
        return c.Fail(detailDone ? "detail" : "closing",
                      "the record would be " + std::to_string(recordBytes) +
                          " bytes, 64 or 65 past a multiple of 512, which the disk cannot take: add two bytes");
    return true;
}

// The output is meant to be read back by ParseKeyValue, so remarks follow a blank and '#', and the
// sample values contain no '#' of their own.
std::string SampleInvoice(const Template& t, unsigned type) {
    std::ostringstream o;
    o << "# An invoice of type " << type << " (template kind " << t.kind << "). Every key is optional.\n"
      << "# Left out: date today, code and number the disk's, hexadecimal fields zeros, taxpayer\n"
      << "# numbers zeros, other fields zero or blank, mode 0, code_variant 1, code_version 2,\n"
      << "# closing empty, detail as many zero bytes as the invoice's length rule needs.\n";
    o << "type = " << type << "\nmode = 0\n";
    o << "date = " << Today() << "          # record head: the invoice date, 8 hexadecimal digits\n";
    o << "head2 = 000000000000   # record head: 12 hexadecimal digits\n";
    o << "head3 = 0              # record head: 72 hexadecimal digits\n";
    o << "head4 = 0              # record head: 12 hexadecimal digits\n";
    char code[16];
    // Type 3 gives 144000003001, so samples of different types show different codes.
    std::snprintf(code, sizeof code, "%012llu", 144000000000ull + 1000ull * type + 1);
    o << "code = " << code << "    # 12 decimal digits\n";
    o << "taxpayer1 = 91110108MA01ABCDE1\n";
    o << "taxpayer2 = 0123456789ABCDEFGHIJ\n";
    o << "taxpayer3 = 00000000000000000000\n";
    o << "middle1 = 0            # record middle: 72 hexadecimal digits\n";
    o << "middle2 = 0            # record middle: 12 hexadecimal digits\n";
    for (const Item& it : t.items) {
        if (!it.IsField()) {
            if (it.type == 0xFD) {
                if (t.CodeParamOffset()) o << "detail_lead = 0        # " << t.CodeParamOffset() << " hexadecimal digits\n";
                o << "code_variant = 1       # 0-9\ncode_version = 2       # 1-3\n";
                o << "detail = 555555555555  # further detail bytes, hexadecimal\n";
            }
            continue;
        }
        const std::size_t w = it.TextWidth();
        std::string v;
        if (it.type <= 1) {
            v = "0";  // the disk puts in the invoice code and number
        } else if (!it.Converted() || it.Kind() == 0x40) {
            const std::string pat = "DEADBEEFA1B2C3D4";
            for (std::size_t i = 0; i < w; ++i) v += pat[i % pat.size()];
        } else if (it.Kind() == 0x00) {
            const std::string pat = "0001234567890123456789";
            v = pat.substr(0, std::min(w, pat.size()));
            while (v.size() < w) v += '7';
            if (v.size() > 1) v[0] = '0';  // keep clear of the record width
        } else if (it.Kind() == 0x10) {
            const std::string pat = "AABCZYINVOICEDEMO";
            for (std::size_t i = 0; i < w; ++i) v += pat[i % pat.size()];
        } else if (it.Kind() == 0x20) {
            const std::string pat = "0Z9X8W7VKAVRO2024";
            for (std::size_t i = 0; i < w; ++i) v += pat[i % pat.size()];
        } else if (it.Kind() == 0x30) {
            // Cutting to the width can leave a space at the end: at width 11 the text is
            // "Widget-42! ". It is trimmed because the parser would drop it anyway and
            // TemplateField fills the field again.
            v = std::string("Widget-42! Demo item, boxed").substr(0, w);
            while (!v.empty() && v.back() == ' ') v.pop_back();
        }
        // Pads to a column of 22 and puts at least one blank before the remark, which
        // ParseKeyValue needs to recognise the '#' as a comment.
        o << it.Key() << " = " << v << std::string(v.size() < 22 ? 22 - v.size() : 1, ' ') << " # "
          << it.TypeName() << ": " << w << " " << it.KindName() << " characters\n";
    }
    o << "closing = Thank you\n";
    return o.str();
}

bool SplitIssueResult(const Template& t, const std::string& r, IssueResult& out, std::string& error) {
    const std::size_t s = t.ShortChars(), l = t.LongChars(), c = 2u * t.codeText, n = 2u * t.numberText;
    // The parts come in the order short code, long code, invoice code, invoice number and 14
    // characters of time. Requiring the exact total keeps the cuts below within the string.
    if (r.size() != s + l + c + n + 14) {
        error = "the result has " + std::to_string(r.size()) + " characters, the template asks for " +
                std::to_string(s + l + c + n + 14);
        return false;
    }
    out.shortCode = r.substr(0, s);
    out.longCode = r.substr(s, l);
    out.code = r.substr(s + l, c);
    out.number = r.substr(s + l + c, n);
    out.time = r.substr(s + l + c + n);
    return true;
}

// Returns the first match, or an empty string when the key is missing, so a missing field and an
// empty one look the same.
std::string DecodedRecord::Get(const std::string& key) const {
    for (const auto& [k, v] : fields)
        if (k == key) return v;
    return "";
}

// Cuts a text of records laid end to end. Each pass consumes at least the fixed part, so the loop
// ends; empty text gives no records and succeeds. After a failure `out` still holds the records
// completed before it.
bool SplitRecords(const Template& t, const std::string& text, std::vector<DecodedRecord>& out, std::string& error) {
    out.clear();
    std::size_t p = 0;
    while (p < text.size()) {
        DecodedRecord rec;
        // The one place that normally moves p, so the order of the take calls is the record
        // layout.
        auto take = [&](const std::string& key, std::size_t n) {
            rec.fields.emplace_back(key, text.substr(p, n));
            p += n;
        };
        const std::size_t start = p;
        // The sum is 278 characters: lead, status and length (14), date to head4 (104), code (12),
        // three taxpayer numbers (60), then middle1, closing length and middle2 (88). A new fixed
        // field must be added here as well.
        if (text.size() - p < 14 + 104 + 12 + 60 + 88) {
            error = "record " + std::to_string(out.size() + 1) + " is shorter than the fixed part";
            return false;
        }
        take("lead", 4);
        take("status", 2);
        const std::string lengthText = text.substr(p, 8);
        if (!IsHex(lengthText) || !IsHex(rec.Get("status"))) {
            error = "record " + std::to_string(out.size() + 1) + " has no hexadecimal length";
            return false;
        }
        take("length", 8);
        const std::size_t afterLength = p;
        const std::size_t halfLength = std::stoul(lengthText, nullptr, 16);
        // Drops the top bit of the status, so both 02 and 82 are state 2.
        const unsigned state = unsigned(std::stoul(rec.Get("status"), nullptr, 16)) & 0x7F;
        take("date", 8);
        take("head2", 12);
        take("head3", 72);
        take("head4", 12);
        take("code", 12);
        take("taxpayer1", 20);
        take("taxpayer2", 20);
        take("taxpayer3", 20);
        take("middle1", 72);
        const std::string nText = text.substr(p, 4);
        take("closing_length", 4);
        take("middle2", 12);
        // A closing length that is not hexadecimal counts as 0; if the record does hold closing
        // text, the final length check then fails.
        const std::size_t closing = IsHex(nText) ? std::stoul(nText, nullptr, 16) : 0;
        // The items the record holds: a record in state 2 ends after the code
        // and number items.
        std::size_t walked = 0;
        std::size_t oddWidths = closing;
        for (const Item& it : t.items) {
            if (state == 2 && it.type > 1) break;
            ++walked;
            // Only the parity of this sum is used. A code-parameters item adds 0 because its
            // content is hexadecimal and therefore even.
            oddWidths += it.IsField() ? it.TextWidth() : it.type == 0xFE ? t.ShortChars() : it.type == 0xFF ? t.LongChars() : 0;
        }
        // The length field holds half the decoded characters, rounded down;
        // everything but the printable fields, the codes and the closing text
        // is hexadecimal (an even count), so those tell the lost half.
        const std::size_t end = afterLength + 2 * halfLength + (oddWidths % 2);
        if (end > text.size() || end < p) {
            error = "record " + std::to_string(out.size() + 1) + " claims more characters than the answer holds";
            return false;
        }
        for (std::size_t k = 0; k < walked; ++k) {
            const Item& it = t.items[k];
            if (it.IsField()) {
                take(it.Key(), it.TextWidth());
            } else if (it.type == 0xFD) {
                // The detail carries no length of its own. Its size is found by adding up what
                // must follow it, the later items and the closing text, and taking the rest of the
                // record.
                std::size_t after = closing;
                for (std::size_t j = k + 1; j < walked; ++j) {
                    const Item& f = t.items[j];
                    after += f.IsField() ? f.TextWidth() : f.type == 0xFE ? t.ShortChars() : f.type == 0xFF ? t.LongChars() : 0;
                }
                if (end < p + after) {
                    error = "record " + std::to_string(out.size() + 1) + " does not match the template";
                    return false;
                }
                const std::size_t region = end - p - after;
                // A region shorter than the template's lead goes entirely to detail_lead, leaving
                // nothing for the parameters.
                const std::size_t lead = std::min(region, t.CodeParamOffset());
                take("detail_lead", lead);
                if (region - lead >= 8) {
                    // Reverses the layout from BuildInvoiceText: "01000002" becomes variant "1",
                    // reserved "0000" and version "2". Text that is not hexadecimal is kept as it
                    // stands.
                    const std::string params = text.substr(p, 8);
                    p += 8;
                    rec.fields.emplace_back("code_variant",
                                            IsHex(params.substr(0, 2)) ? std::to_string(std::stoul(params.substr(0, 2), nullptr, 16)) : params.substr(0, 2));
                    rec.fields.emplace_back("code_reserved", params.substr(2, 4));
                    rec.fields.emplace_back("code_version",
                                            IsHex(params.substr(6, 2)) ? std::to_string(std::stoul(params.substr(6, 2), nullptr, 16)) : params.substr(6, 2));
                    take("detail", region - lead - 8);
                } else {
                    take("detail", region - lead);
                }
            } else if (it.type == 0xFE) {
                take("short_code", t.ShortChars());
            } else if (it.type == 0xFF) {
                take("long_code", t.LongChars());
            }
        }
        // What remains must be exactly the closing text. Passing this also places p at the end of
        // the record, where the next one starts.
        if (end < p || end - p != closing) {
            error = "record " + std::to_string(out.size() + 1) + " does not match the template (" +
                    std::to_string(end - start) + " characters)";
            return false;
        }
        // Here the closing text is plain, one character each, unlike the hexadecimal form
        // BuildInvoiceText writes.
        take("closing", closing);
        out.push_back(std::move(rec));
    }
    return true;
}

namespace {

// The digits of a field's text in its base, most significant first.
bool DigitsOf(const std::string& text, unsigned kind, std::vector<unsigned>& digits, unsigned& base) {
    // Reads field text as TemplateField leaves it: upper case, with the trailing spaces of
    // printable text stripped because they are fill. A character outside the kind's alphabet makes
    // it fail.
    digits.clear();
    base = kind == 0x00 ? 10 : kind == 0x10 ? 26 : kind == 0x20 ? 36 : 96;
    std::string s = text;
    if (kind == 0x30) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
    }
    for (unsigned char c : s) {
        unsigned d = 0;
        if (kind == 0x00 && std::isdigit(c)) d = c - '0';
        else if (kind == 0x10 && c >= 'A' && c <= 'Z') d = c - 'A';
        else if (kind == 0x20 && std::isdigit(c)) d = c - '0';
        else if (kind == 0x20 && c >= 'A' && c <= 'Z') d = c - 'A' + 10u;
        else if (kind == 0x30 && c >= 0x20 && c <= 0x7E) d = c - 0x20u;
        else return false;
        digits.push_back(d);
    }
    return true;
}

bool ValueHex(const std::vector<unsigned>& digits, unsigned base, unsigned bytes, std::string& hex) {
    // The same multiply-and-add as in FitsBytes, but the bytes are kept: 300 in two bytes goes 3,
    // 30, 300 and gives "012C". On overflow `hex` is left unchanged.
    std::vector<unsigned> acc(bytes, 0);
    for (unsigned d : digits) {
        unsigned carry = d;
        for (std::size_t i = acc.size(); i-- > 0;) {
            const unsigned v = acc[i] * base + carry;
            acc[i] = v & 0xFF;
            carry = v >> 8;
        }
        if (carry) return false;
    }
    hex.clear();
    for (unsigned b : acc) hex += Hex2(b);
    return true;
}

bool FieldHex(const Item& it, const std::string& text, std::string& hex) {
    // Fields that are already hexadecimal pass through as they are; their length is not compared
    // with recordBytes here.
    if (!it.Converted() || it.Kind() == 0x40) {
        hex = text;
        return IsHex(text);
    }
    std::vector<unsigned> digits;
    unsigned base = 10;
    return DigitsOf(text, it.Kind(), digits, base) && ValueHex(digits, base, it.recordBytes, hex);
}

}  // namespace

// Builds the bytes behind the long code as hexadecimal, and the matching readable text side by
// side. The order is a zero byte, the invoice number, the fixed fields chosen by longFlags, then
// the template fields marked for the long code. It returns false without a message, and the
// outputs may then be partly filled.
bool LongCodeContent(const Template& t, const std::map<std::string, std::string>& fields, std::string& contentHex,
                     std::string& decoded) {
    auto get = [&](const std::string& k) {
        auto it = fields.find(k);
        return it == fields.end() ? std::string() : it->second;
    };
    // Items from the first code-parameters item onwards take no part.
    std::vector<Item> items;
    for (const Item& it : t.items) {
        if (it.type == 0xFD) break;
        items.push_back(it);
    }
    // The number is read from the second position, so a template with another order is refused
    // before the outputs are touched.
    if (items.size() < 2 || items[1].type != 1) return false;
    std::string hex;
    contentHex = "00";
    decoded.clear();
    if (!FieldHex(items[1], get(items[1].Key()), hex)) return false;
    contentHex += hex;
    decoded += get(items[1].Key());
    // The position in this list is the bit number in longFlags: flags 0x11 select bits 0 and 4,
    // the date and the code.
    static const char* const kFixed[] = {"date", "head2", "head3", "head4", "code", "taxpayer1", "taxpayer2", "taxpayer3"};
    for (int bit = 0; bit < 8; ++bit) {
        if (!(t.longFlags & (1u << bit))) continue;
        const std::string v = get(kFixed[bit]);
        // The first four fields are hexadecimal text already and need no conversion.
        if (bit < 4) {
            contentHex += v;
            decoded += v;
        } else if (bit == 4) {
            std::vector<unsigned> digits;
            unsigned base = 10;
            // Twelve decimal digits fit in five bytes: 999,999,999,999 is below 2^40, about 1.0995
            // * 10^12.
            if (!DigitsOf(v, 0x00, digits, base) || !ValueHex(digits, 10, 5, hex)) return false;
            contentHex += hex;
            decoded += v;
        } else {
            // Cuts off the spaces TaxNumber fills in; without a space, find returns npos and the
            // whole value is kept.
            std::string tax = v.substr(0, v.find(' '));
            // The all-zero number stands for thirteen zero bytes and skips the replacement below,
            // which would turn its first digit into Z.
            if (tax == std::string(20, '0')) {
                contentHex += std::string(26, '0');
            } else {
                // A leading 0 adds nothing to a base-36 number, so it is encoded as Z; `decoded`
                // still gets the value as it was.
                if (!tax.empty() && tax[0] == '0') tax[0] = 'Z';
                std::vector<unsigned> digits;
                unsigned base = 36;
                // Twenty base-36 digits need just under 104 bits, so thirteen bytes hold any such
                // number.
                if (!DigitsOf(tax, 0x20, digits, base) || !ValueHex(digits, 36, 13, hex)) return false;
                contentHex += hex;
            }
            decoded += v;
        }
    }
    for (std::size_t k = 0; k < items.size(); ++k) {
        // Position 1 is the invoice number, which was written at the start and must not appear
        // twice.
        if (k == 1 || !items[k].InLong() || !items[k].IsField()) continue;
        if (!FieldHex(items[k], get(items[k].Key()), hex)) return false;
        contentHex += hex;
        decoded += get(items[k].Key());
    }
    return true;
}

std::string ClockText(const std::string& h) {
    // Expects 14 digits, as in the time of an issue result: "20240131093005" becomes "2024-01-31
    // 09:30:05". Other text comes back unchanged, and the digits are not checked for being a real
    // date or time.
    if (h.size() != 14 || h.find_first_not_of("0123456789") != std::string::npos) return h;
    return h.substr(0, 4) + "-" + h.substr(4, 2) + "-" + h.substr(6, 2) + " " + h.substr(8, 2) + ":" +
           h.substr(10, 2) + ":" + h.substr(12, 2);
}

}  // namespace skptool
