#include "journal/passwords.h"

#include <algorithm>
#include <cctype>

namespace kald::journal {

namespace {

// Where the URL's user information ends: at the host's "@", before the path or the parameters.
std::size_t UserEnd(const std::string& url, std::size_t from) {
    const auto end = url.find_first_of("/?", from);
    const auto at = url.rfind('@', end == std::string::npos ? url.size() : end);
    return at != std::string::npos && at >= from ? at : std::string::npos;
}

// The URL's parameters, each "name=value", after its "?".
std::vector<std::string> Parameters(const std::string& url) {
    std::vector<std::string> parts;
    const auto query = url.find('?');
    if (query == std::string::npos) return parts;
    for (std::size_t from = query + 1;;) {
        const auto amp = url.find('&', from);
        parts.push_back(url.substr(from, amp == std::string::npos ? std::string::npos : amp - from));
        if (amp == std::string::npos) return parts;
        from = amp + 1;
    }
}

// %41 as A: libpq may quote a password as it decoded it.
std::string Decoded(const std::string& text) {
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> Passwords(const std::string& url) {
    std::vector<std::string> found;
    const auto add = [&](const std::string& password) {
        for (const auto& p : {password, Decoded(password)})
            if (!p.empty()) found.push_back(p);
    };
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return found;
    const auto from = scheme + 3;
    const auto at = UserEnd(url, from);
    const auto colon = url.find(':', from);
    if (at != std::string::npos && colon != std::string::npos && colon < at) add(url.substr(colon + 1, at - colon - 1));
    for (const auto& part : Parameters(url))
        if (part.starts_with("password=")) add(part.substr(9));
    // The longest first, so that a password holding another is taken out whole.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return found;
}

std::string WithoutPassword(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const auto from = scheme + 3;
    const auto at = UserEnd(url, from);
    std::string shown = url;
    if (at != std::string::npos) {
        const auto colon = url.find(':', from);
        if (colon != std::string::npos && colon < at) shown = url.substr(0, colon) + url.substr(at);
    }
    // A password given as a parameter is left out too.
    const auto query = shown.find('?');
    if (query == std::string::npos) return shown;
    std::string kept;
    for (const auto& part : Parameters(shown))
        if (!part.starts_with("password=")) kept += (kept.empty() ? "" : "&") + part;
    return shown.substr(0, query) + (kept.empty() ? "" : "?" + kept);
}

}  // namespace kald::journal
