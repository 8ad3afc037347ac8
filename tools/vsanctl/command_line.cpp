/*
 * Handles the raw words around CLI11's parse: it strips the JSON switches, finds where the command
 * begins and rewords what the parser refuses. take_json_flags changes the argument list in place,
 * so indexes taken before it no longer hold. A bad JSON form is not thrown but left in the flags
 * for the caller to report.
 */
#include "command_line.hpp"

namespace vsanctl {

json_flags take_json_flags(std::vector<std::string> &args)
{
    json_flags flags;
    std::vector<std::string> kept;
    kept.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--") {
            // The "--" is kept along with all that follows it, so the parser still sees the marker
            // and a later "--json" stays an ordinary word.
            kept.insert(kept.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        if (a == "--json") {
            flags.json = true;
        } else if (a.starts_with("--json=")) {
            flags.json = true;
            std::string value = a.substr(7);
            if (value == "pretty")
                flags.pretty = true;
            else if (value.empty())
                flags.refused = "--json=: an empty value is not a form of JSON; write --json or --json=pretty";
            else
                flags.refused = "--json: \"" + value + "\" is not a form of JSON; write --json or --json=pretty";
        } else if (a == "-p" || a == "--pretty") {
            flags.json = flags.pretty = true;
        } else {
            kept.push_back(a);
        }
    }
    args = std::move(kept);
    return flags;
}

size_t command_word(const std::vector<std::string> &args)
{
    size_t i = 0;
    while (i < args.size()) {
        if (args[i] == "--timeout")
            i += 2;
        else if (args[i].starts_with("--timeout="))
            ++i;
        else
            break;
    }
    // A "--timeout" that ends the line steps past the end: for that one word i becomes 2, and is
    // cut back to 1.
    return std::min(i, args.size());
}

namespace {

// The option's name as CLI11 puts it before its message ("--lines: ...").
std::string option_of(const std::string &message)
{
    size_t colon = message.find(": ");
    return colon == std::string::npos ? "" : message.substr(0, colon);
}

std::string quoted_list(const std::vector<std::string> &words)
{
    std::string out;
    for (const auto &w : words)
        out.append(out.empty() ? "" : " ").append("\"").append(w).append("\"");
    return out;
}

} // namespace

std::string parse_error_words(const CLI::ParseError &e, const std::string &path,
                              const std::vector<std::string> &remaining)
{
    std::string message = e.what();
    std::string command = path.empty() ? "vsanctl" : path;
    if (dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr) {
        if (remaining.empty())
            return command + ": unexpected arguments";
        return command + ": unexpected argument" + (remaining.size() == 1 ? " " : "s ") + quoted_list(remaining);
    }
    // The cases below are told apart by words in CLI11's own message text. If its wording changes,
    // the message is passed on as it came.
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) != nullptr) {
        std::string option = option_of(message);
        if (option.empty())
            return message;
        if (message.find("received") != std::string::npos)
            return option + " is given more than once; give it once";
        if (message.find("missing") != std::string::npos)
            return option + " needs a value";
    }
    return message;
}

} // namespace vsanctl
