/*
 * Finds the nearest .env file from the working directory upwards and copies permitted settings
 * from it into the process environment. load_dotenv reads the file whole, wraps the setter from
 * process_env so that the names it sets are recorded, and passes the text to apply_dotenv, which
 * runs Parser over it. Parser moves one cursor, pos_, through the text, and its helpers pick up
 * where the last one left it. An assignment takes effect as soon as it is parsed, so those before
 * a bad line stay in force.
 */
#include "shell/dotenv.h"

#include "core/utf8.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>

namespace tobrel::shell {
namespace {

// UTF-8 without NUL: a line holding a NUL ends the load like one that is not UTF-8.
bool valid_utf8(std::string_view s) {
    return s.find('\0') == std::string_view::npos && utf8::is_valid(s);
}

bool is_key_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_key_char(char c) {
    return is_key_start(c) || (c >= '0' && c <= '9') || c == '.';
}
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

struct ParseError {
    std::size_t index; // position in the text being parsed (the line, or the value)
};

class Parser {
public:
    Parser(std::string_view text, const EnvAccess& env) : text_(text), env_(env) {}

    // Returns a message only for a syntax error; reaching the end and stopping on bad text both
    // give nullopt.
    std::optional<std::string> run() {
        std::size_t line_no = 0;
        while (pos_ < text_.size()) {
            ++line_no;
            const std::size_t line_start = pos_;
            // A line that is not UTF-8 ends the load without a message.
            std::size_t eol = text_.find('\n', pos_);
            if (eol == std::string_view::npos)
                eol = text_.size();
            if (!valid_utf8(text_.substr(pos_, eol - pos_)))
                return std::nullopt;
            while (pos_ < text_.size() && (is_blank(text_[pos_]) || text_[pos_] == '\r'))
                ++pos_;
            if (pos_ >= text_.size())
                break;
            if (text_[pos_] == '\n' || text_[pos_] == '#') {
                skip_line();
                continue;
            }
            auto err = parse_assignment(line_start);
            // parse_assignment reports no error when it stops on bad text, so this flag is what
            // tells that case from success.
            if (stopped_)
                return std::nullopt;
            if (err)
                return "Error parsing line " + std::to_string(line_no) +
                       ", error at line index: " + std::to_string(err->index);
        }
        return std::nullopt;
    }

private:
    void skip_line() {
        std::size_t eol = text_.find('\n', pos_);
        pos_ = eol == std::string_view::npos ? text_.size() : eol + 1;
    }
    bool at_eol() const { return pos_ >= text_.size() || text_[pos_] == '\n'; }

    std::optional<std::string> read_key() {
        if (pos_ >= text_.size() || !is_key_start(text_[pos_]))
            return std::nullopt;
        std::size_t start = pos_;
        while (pos_ < text_.size() && is_key_char(text_[pos_]))
            ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }
    void skip_blanks() {
        while (pos_ < text_.size() && is_blank(text_[pos_]))
            ++pos_;
    }

    // Errors found here count from the key, past leading blanks: `FOO BAR=1` fails at 4, where `=`
    // was expected. Those from parse_value count from the value's first character instead.
    std::optional<ParseError> parse_assignment(std::size_t line_start) {
        const std::size_t key_start = pos_;
        auto key = read_key();
        if (!key)
            return ParseError{pos_ - key_start};
        skip_blanks();
        // `export A=1` sets A, while `export=1` sets a key named export, so the word is dropped
        // only when no `=` follows it.
        if (*key == "export" && (pos_ >= text_.size() || text_[pos_] != '=')) {
            key = read_key();
            if (!key)
                return ParseError{pos_ - key_start};
            skip_blanks();
        }
        if (pos_ >= text_.size() || text_[pos_] != '=')
            return ParseError{pos_ - key_start};
        ++pos_;
        skip_blanks();
        std::string value;
        if (!at_eol() && text_[pos_] != '#' && !(text_[pos_] == '\r' && pos_ + 1 >= text_.size())) {
            auto err = parse_value(value);
            if (err)
                return err;
        } else {
            skip_line();
        }
        // A quoted value may run over lines that were not checked yet.
        if (!valid_utf8(text_.substr(line_start, pos_ - line_start))) {
            stopped_ = true;
            return std::nullopt;
        }
        // Reached only once the whole value, over all its lines, has passed the check, so a bad
        // one leaves nothing set.
        apply(*key, value);
        return std::nullopt;
    }

    // Reads the value from pos_ to the end of its logical line (quotes may span lines).
    std::optional<ParseError> parse_value(std::string& out) {
        // Quotes switch the state and are not copied, so quoted and plain pieces join: `a"b c"d`
        // gives `ab cd`. Once a value has begun, `#` starts a comment only after a blank, so `b#c`
        // is kept whole.
        const std::size_t start = pos_;
        enum { Plain, Single, Double } state = Plain;
        while (true) {
            if (pos_ >= text_.size()) {
                if (state != Plain)
                    return ParseError{pos_ - start};
                return std::nullopt;
            }
            char c = text_[pos_];
            // Single quotes switch off escapes and substitution, so `'$A'` gives `$A`. pos_ moves
            // on first, which makes text_[pos_] in the line-break test the character after c.
            if (state == Single) {
                ++pos_;
                if (c == '\'')
                    state = Plain;
                else if (!(c == '\r' && pos_ < text_.size() && text_[pos_] == '\n'))
                    out.push_back(c);
                continue;
            }
            if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
                ++pos_; // the carriage return of a line break is dropped
                continue;
            }
            if (state == Plain) {
                if (c == '\n') {
                    ++pos_;
                    return std::nullopt;
                }
                // `A=b c` fails with index 2, the position of `c` in the value, while `A=b # c`
                // gives `b`. A blank inside a value needs quotes or a backslash.
                if (is_blank(c) || c == '\r') {
                    // Only blanks, then the end of the line or a comment, may follow.
                    while (pos_ < text_.size() && (is_blank(text_[pos_]) || text_[pos_] == '\r'))
                        ++pos_;
                    if (at_eol() || text_[pos_] == '#') {
                        skip_line();
                        return std::nullopt;
                    }
                    return ParseError{pos_ - start};
                }
                if (c == '\'') {
                    state = Single;
                    ++pos_;
                    continue;
                }
                if (c == '"') {
                    state = Double;
                    ++pos_;
                    continue;
                }
            } else if (c == '"') { // Double
                state = Plain;
                ++pos_;
                continue;
            }
            // Applies to plain and double-quoted text alike. pos_ stays on the backslash until the
            // pair is known to be valid, so an error points at it: `a\t` fails at 1.
            if (c == '\\') {
                if (pos_ + 1 >= text_.size())
                    return ParseError{pos_ - start};
                const char e = text_[pos_ + 1];
                switch (e) {
                case '\\':
                case '\'':
                case '"':
                case '$':
                case ' ':
                    out.push_back(e);
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                default:
                    return ParseError{pos_ - start};
                }
                pos_ += 2;
                continue;
            }
            if (c == '$') {
                // The inserted text goes straight to `out` and is not scanned, so quotes, blanks
                // or `$` in it are plain characters.
                auto err = substitute(out, start);
                if (err)
                    return err;
                continue;
            }
            out.push_back(c);
            ++pos_;
        }
    }

    std::optional<ParseError> substitute(std::string& out, std::size_t value_start) {
        ++pos_; // '$'
        std::string name;
        if (pos_ < text_.size() && text_[pos_] == '{') {
            const std::size_t close = text_.find('}', pos_);
            if (close == std::string_view::npos)
                return ParseError{pos_ - value_start};
            name = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
            pos_ = close + 1;
        } else {
            // A bare name is the longest run of Unicode letters and digits.
            std::size_t p = pos_;
            // An underscore ends a bare name: `$FOO_BAR` looks up `FOO` and leaves `_BAR` to be
            // copied as text, while `${FOO_BAR}` takes the whole name.
            while (p < text_.size()) {
                char32_t u = 0;
                const std::size_t n = utf8::decode_at(text_, p, u);
                if (n == 0 || !g_unichar_isalnum(u))
                    break;
                p += n;
            }
            name = std::string(text_.substr(pos_, p - pos_));
            pos_ = p;
        }
        // The environment comes before the file's earlier values, and a name found in neither adds
        // nothing and raises no error.
        if (auto v = env_.get(name); v && valid_utf8(*v))
            out += *v;
        else if (auto it = seen_.find(name); it != seen_.end())
            out += it->second;
        return std::nullopt;
    }

    void apply(const std::string& key, const std::string& value) {
        // emplace keeps the first value of a repeated key. Recording comes before the filter, so a
        // key that may not be set can still serve later substitutions.
        seen_.emplace(key, value);
        if (!dotenv_key_allowed(key))
            return;
        if (value.find('\0') != std::string::npos)
            return; // the environment cannot hold it
        // A value that is already there wins, unless it is not valid UTF-8; then the file's value
        // replaces it.
        if (auto current = env_.get(key); current && valid_utf8(*current))
            return;
        env_.set(key, value);
    }

    std::string_view text_;
    const EnvAccess& env_;
    std::size_t pos_ = 0;
    bool stopped_ = false;
    std::map<std::string, std::string> seen_; // values given earlier in the file, for substitutions
};

} // namespace

// The getter returns a copy because a later setenv may change what getenv's pointer refers to. The
// setter must overwrite, as apply relies on it to replace an invalid value.
EnvAccess process_env() {
    return {[](const std::string& k) -> std::optional<std::string> {
                const char* v = std::getenv(k.c_str());
                if (!v)
                    return std::nullopt;
                return std::string(v);
            },
            [](const std::string& k, const std::string& v) { setenv(k.c_str(), v.c_str(), 1); }};
}

bool dotenv_key_allowed(std::string_view key) {
    // Remote control of the window is for a test driver that sets the real environment itself;
    // a file found in some parent folder must never switch it on.
    if (key == AUTOMATION_VAR)
        return false;
    // Nor may it name a folder whose module WebKit would load into the page's process.
    if (key == WEB_PROCESS_DIR_VAR)
        return false;
    return key.starts_with("TOBREL_") || key == "WEBKIT_DISABLE_DMABUF_RENDERER";
}

bool dotenv_key_is_cloud_address(std::string_view key) {
    // The object-store hosts decide where signed image addresses may lead, as the backend address does.
    return key.starts_with("TOBREL_SUPABASE_") || key == "TOBREL_OBJECT_STORE_HOSTS";
}

std::optional<std::string> apply_dotenv(std::string_view text, const EnvAccess& env) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return Parser(text, env).run();
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
    std::filesystem::path dir = start;
    while (true) {
        const auto candidate = dir / ".env";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode))
                return candidate;
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return std::nullopt; // e.g. permission denied: the search ends
        }
        // The parent of the root is the root itself, so without this test the walk would not end.
        // A relative start ends at the empty path: `a/b` tries `a/b/.env`, `a/.env` and `.env`.
        if (dir == dir.root_path() || dir.empty())
            return std::nullopt;
        dir = dir.parent_path();
    }
}

// Gives an empty result when no file can be found or read. A syntax error is only printed, so the
// file and the names set before it are still returned.
DotenvLoad load_dotenv() {
    DotenvLoad out;
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec)
        return out;
    const auto file = find_dotenv(cwd);
    if (!file)
        return out;
    std::ifstream in(*file, std::ios::binary);
    if (!in)
        return out;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return out;
    out.file = *file;
    EnvAccess env = process_env();
    // Taken before env.set is replaced: the wrapper has to call this copy, since calling env.set
    // would lead back to itself. The wrapper holds `out` by reference, so it must not outlive this
    // function.
    auto set = env.set;
    env.set = [&out, set](const std::string& k, const std::string& v) {
        out.applied.push_back(k);
        set(k, v);
    };
    if (auto err = apply_dotenv(text, env))
        std::fprintf(stderr, "Failed to parse .env file: %s\n", err->c_str());
    return out;
}

} // namespace tobrel::shell
