/*
 * Turns form description text into a tree of Objects, each with its line, name, class, properties
 * and child objects. The Parser walks the text one line at a time. NextLine fetches the next
 * non-blank line, and the token readers move a column along it, so every header, property and
 * value must sit whole on one line. ParseObject reads a header, then reads lines until its 'end',
 * recursing into nested objects and reading every other line as a property. Any mismatch goes
 * through Fail to Error, which throws an Exception naming the current line.
 */
#include "platform/forms/formtext.h"

#include <cctype>
#include <charconv>
#include <optional>

#include "platform/exception.h"

namespace platform::form {

namespace {

// Objects are read recursively: a bound on nesting keeps any text from exhausting the
// stack. Forms hold one level of components; this leaves room for far more.
constexpr int kMaxNesting = 64;

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Exactly one top-level object is accepted: empty or blank text fails, as does anything but
    // blank lines after the root's 'end'.
    Object ParseRoot() {
        NextLine();
        if (AtEnd()) Fail("the description is empty");
        Object root = ParseObject();
        NextLine();
        if (!AtEnd()) Fail("text after the last 'end'");
        return root;
    }

private:
    // Moves to the next line that holds something, skipping blank lines.
    void NextLine() {
        // line_ counts every line read, blank ones included, so Fail reports the 1-based line
        // number as it stands in the text.
        while (pos_ < text_.size()) {
            const size_t end = text_.find('\n', pos_);
            line_text_ = text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
            pos_ = end == std::string_view::npos ? text_.size() : end + 1;
            ++line_;
            col_ = 0;
            SkipSpaces();
            // Lines holding only spaces, tabs or '\r' are skipped; since SkipSpaces also skips
            // '\r', text with CRLF line ends reads the same.
            if (col_ < line_text_.size()) return;
        }
        // Past the last non-blank line, line_ keeps that line's number, so "missing 'end'" points
        // at the end of the text.
        line_text_ = {};
        col_ = 0;
        at_end_ = true;
    }

    bool AtEnd() const { return at_end_; }

    [[noreturn]] void Fail(const std::string& what) const { Error(line_, what); }

    void SkipSpaces() {
        while (col_ < line_text_.size() &&
               (line_text_[col_] == ' ' || line_text_[col_] == '\t' || line_text_[col_] == '\r'))
            ++col_;
    }

    bool LineDone() {
        SkipSpaces();
        return col_ >= line_text_.size();
    }

    std::optional<std::string> Identifier() {
        SkipSpaces();
        // Keywords compare case-sensitively, so "Object" is not the keyword 'object'.
        if (col_ >= line_text_.size() || !IsIdentStart(line_text_[col_])) return std::nullopt;
        const size_t start = col_;
        while (col_ < line_text_.size() && IsIdentChar(line_text_[col_])) ++col_;
        return std::string(line_text_.substr(start, col_ - start));
    }

    std::string ExpectIdentifier(const char* what) {
        auto id = Identifier();
        if (!id) Fail(std::string("expected ") + what);
        return *id;
    }

    void Expect(char c) {
        SkipSpaces();
        if (col_ >= line_text_.size() || line_text_[col_] != c) Fail(std::string("expected '") + c + "'");
        ++col_;
    }

    Object ParseObject() {
        Object object;
        object.line = line_;
        if (Identifier() != "object") Fail("expected 'object'");
        object.name = ExpectIdentifier("an object name");
        Expect(':');
        object.class_name = ExpectIdentifier("a class name");
        if (!LineDone()) Fail("unexpected text after the class name");
        for (;;) {
            NextLine();
            if (AtEnd()) Fail("missing 'end' of " + object.name);
            // The first word only tells which kind of line this is; col_ then rewinds so the
            // nested object or property is read from its start. A property therefore cannot be
            // named 'end' or 'object'.
            const size_t start = col_;
            const auto word = Identifier();
            if (word == "end") {
                if (!LineDone()) Fail("unexpected text after 'end'");
                return object;
            }
            if (word == "object") {
                // The root is read at depth 0, so an object with 64 objects around it may hold no
                // more: at most 65 levels.
                if (depth_ == kMaxNesting) Fail("objects nested more than " + std::to_string(kMaxNesting) + " deep");
                col_ = start;
                ++depth_;
                object.children.push_back(ParseObject());
                --depth_;
                continue;
            }
            col_ = start;
            object.properties.push_back(ParseProperty());
        }
    }

    Property ParseProperty() {
        Property property;
        property.line = line_;
        property.name = ExpectIdentifier("a property name");
        // A dotted name such as Font.Height is kept as one name, dots included; the '.' must
        // follow the word directly, because no spaces are skipped before it.
        while (col_ < line_text_.size() && line_text_[col_] == '.') {
            ++col_;
            property.name += '.' + ExpectIdentifier("a property name after '.'");
        }
        Expect('=');
        property.value = ParseValue();
        if (!LineDone()) Fail("unexpected text after the value of " + property.name);
        return property;
    }

    Value ParseValue() {
        SkipSpaces();
        if (col_ >= line_text_.size()) Fail("missing value");
        Value value;
        const char c = line_text_[col_];
        if (c == '\'') {
            value.kind = Value::Kind::String;
            value.text = QuotedString();
        } else if (c == '[') {
            value.kind = Value::Kind::Set;
            ++col_;
            SkipSpaces();
            // '[]' is an empty set; otherwise the members are identifiers separated by commas, and
            // a trailing comma fails.
            if (col_ < line_text_.size() && line_text_[col_] == ']') {
                ++col_;
                return value;
            }
            for (;;) {
                value.items.push_back(ExpectIdentifier("a set member"));
                SkipSpaces();
                if (col_ < line_text_.size() && line_text_[col_] == ',') {
                    ++col_;
                    continue;
                }
                Expect(']');
                return value;
            }
        } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            value.kind = Value::Kind::Integer;
            const char* first = line_text_.data() + col_;
            const char* last = line_text_.data() + line_text_.size();
            // from_chars fails on a lone '-' or an out-of-range number. A letter, digit or '_'
            // right after the digits also fails, so "12px" is refused, while "-12" gives -12 and
            // moves col_ by 3.
            const auto [ptr, ec] = std::from_chars(first, last, value.integer);
            if (ec != std::errc() || (ptr < last && IsIdentChar(*ptr))) Fail("bad number");
            col_ += ptr - first;
        } else {
            value.kind = Value::Kind::Identifier;
            value.text = ExpectIdentifier("a value");
        }
        return value;
    }

    // A doubled quote stands for one quote: 'It''s' reads as It's. Other bytes are copied
    // unchanged, so the string keeps the encoding of the text.
    std::string QuotedString() {
        ++col_;  // opening quote
        std::string result;
        for (;;) {
            if (col_ >= line_text_.size()) Fail("unterminated string");
            const char c = line_text_[col_++];
            if (c != '\'') {
                result += c;
            } else if (col_ < line_text_.size() && line_text_[col_] == '\'') {
                result += '\'';
                ++col_;
            } else {
                return result;
            }
        }
    }

    // Not owned: the text must outlive the parser.
    std::string_view text_;
    size_t pos_ = 0;
    // The current line without its '\n'; a trailing '\r' may remain.
    std::string_view line_text_;
    size_t col_ = 0;
    int line_ = 0;
    int depth_ = 0;  // objects open around the one being read
    bool at_end_ = false;
};

}  // namespace

// Each call reads with a fresh Parser, so no state carries over between calls.
Object Parse(std::string_view text) { return Parser(text).ParseRoot(); }

void Error(int line, std::string_view what) {
    throw Exception("form description, line " + std::to_string(line) + ": " + std::string(what));
}

}  // namespace platform::form
