// Writes the command table and the page's plugin grants as JSON, for the front end's fake bridge,
// which refuses what the real dispatcher and the shell refuse. With --check it compares the text
// with a file instead and fails when the file is stale.
//
//     command_table_fixture --write tests/fixtures/command_table.json
//     command_table_fixture --check tests/fixtures/command_table.json
#include "app/command_table.h"
#include "config/permissions.h"
#include "model/element_records.h"
#include "json/messages.h"
#include "json/writer.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using tobrel::app::ArgKind;

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when ArgKind grows. The "?" after it is reached only by a value that none of the cases names.
std::string_view kind_key(ArgKind kind) {
    switch (kind) {
    case ArgKind::Text:
        return "text";
    case ArgKind::Boolean:
        return "boolean";
    case ArgKind::U64:
        return "u64";
    case ArgKind::TextList:
        return "textList";
    case ArgKind::Json:
        return "json";
    case ArgKind::Record:
        return "record";
    case ArgKind::RecordList:
        return "recordList";
    case ArgKind::WholeRequest:
        return "wholeRequest";
    }
    return "?";
}

// Element takes the phrase from its own codec. Other types get "struct " before their name, so
// "Board" becomes "struct Board".
std::string record_expecting(std::string_view type) {
    if (type == "Element")
        return std::string(tobrel::json::Codec<tobrel::model::Element>::expecting);
    return "struct " + std::string(type);
}

// What the reader names as expected when a value of the wrong type arrives, as in
// "invalid type: string \"x\", expected struct Board".
std::string expecting(const tobrel::app::ArgSpec& a) {
    namespace json = tobrel::json;
    // Record is the one kind that leaves the switch, because its phrase depends on a.type.
    // WholeRequest gives an empty text, which fixture() never writes, since it skips "expecting"
    // for that kind.
    switch (a.kind) {
    case ArgKind::Text:
        return std::string(json::EXPECT_STRING);
    case ArgKind::Boolean:
        return std::string(json::EXPECT_BOOL);
    case ArgKind::U64:
        return std::string(json::EXPECT_U64);
    case ArgKind::TextList:
    case ArgKind::RecordList:
        return std::string(json::EXPECT_SEQUENCE);
    case ArgKind::Json:
        return "any valid JSON value";
    case ArgKind::Record:
        break;
    case ArgKind::WholeRequest:
        return "";
    }
    return record_expecting(a.type);
}

// The result carries its own quotes and escapes, so callers paste it in as a finished JSON value.
std::string json_text(std::string_view s) {
    std::string out;
    tobrel::json::append_string(out, s);
    return out;
}

// Line breaks, spaces and order are part of the result, because --check compares the whole text
// byte for byte. Changing only the layout here makes the stored file stale too.
std::string fixture() {
    std::string out = "{\n  \"commands\": [\n";
    bool first = true;
    for (const auto& c : tobrel::app::command_table()) {
        // The comma goes in front of each entry but the first, since JSON allows none after the
        // last.
        if (!first)
            out += ",\n";
        first = false;
        out += "    {\"name\": " + json_text(c.name) +
               ", \"runs\": " + json_text(c.runs == tobrel::app::Runs::UiThread ? "ui" : "task") +
               ", \"reply\": " + json_text(c.reply == tobrel::app::ReplyKind::Bytes ? "bytes" : "json") +
               ", \"args\": [";
        bool first_arg = true;
        for (const auto& a : c.args()) {
            if (!first_arg)
                out += ", ";
            first_arg = false;
            out += "{\"key\": " + json_text(a.key) + ", \"kind\": " + json_text(kind_key(a.kind)) +
                   ", \"optional\": " + (a.optional ? "true" : "false");
            if (!a.type.empty())
                out += ", \"type\": " + json_text(a.type);
            if (a.kind != ArgKind::WholeRequest)
                out += ", \"expecting\": " + json_text(expecting(a));
            // A record list can fail in two ways: the value is no sequence, which "expecting"
            // covers, or one of its items is no record, which needs this second phrase.
            if (a.kind == ArgKind::RecordList)
                out += ", \"itemExpecting\": " + json_text(record_expecting(a.type));
            out += "}";
        }
        out += "]}";
    }
    out += "\n  ],\n  \"pluginGrants\": [\n";
    first = true;
    for (const auto& g : tobrel::config::granted_commands()) {
        if (!first)
            out += ",\n";
        first = false;
        // The name is joined before it is quoted, so plugin "log" with command "log" gives
        // "plugin:log|log" as one string.
        out += "    " + json_text("plugin:" + std::string(g.plugin) + "|" + std::string(g.command));
    }
    out += "\n  ]\n}\n";
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it exists. Wrong usage exits with 2,
    // while a failed write or a stale file exits with 1.
    if (argc != 3 || (std::string_view(argv[1]) != "--write" && std::string_view(argv[1]) != "--check")) {
        std::fprintf(stderr, "usage: %s --write|--check FILE\n", argv[0]);
        return 2;
    }
    const std::string text = fixture();
    if (std::string_view(argv[1]) == "--write") {
        // Binary mode keeps each "\n" as one byte on Windows too, so the file matches the text
        // that --check builds.
        std::ofstream f(argv[2], std::ios::binary | std::ios::trunc);
        f << text;
        return f.good() ? 0 : 1;
    }
    std::ifstream f(argv[2], std::ios::binary);
    std::stringstream current;
    // A file that cannot be opened leaves current empty. The text never is, so a missing file is
    // reported as stale.
    current << f.rdbuf();
    if (current.str() != text) {
        std::fprintf(stderr,
                     "%s is stale: the command table or the plugin grants changed. Write it anew with\n"
                     "  command_table_fixture --write %s\n",
                     argv[2], argv[2]);
        return 1;
    }
    return 0;
}
