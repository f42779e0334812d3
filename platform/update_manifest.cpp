#include "platform/update_manifest.h"

#include <nlohmann/json.hpp>

namespace ostrel {

std::variant<std::optional<UpdateOffer>, std::string> evaluate_manifest(std::string_view text, const SemVer& current,
                                                                         std::string_view platform) {
    using nlohmann::json;
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::string("update manifest: not a JSON object");
    auto v = doc.find("version");
    if (v == doc.end() || !v->is_string()) return std::string("update manifest: missing version");
    auto version = SemVer::parse(v->get<std::string>());
    if (!version) return std::string("update manifest: invalid version");
    if (!is_newer(*version, current)) return std::optional<UpdateOffer>{};

    UpdateOffer offer;
    offer.version = v->get<std::string>();
    if (auto n = doc.find("notes"); n != doc.end() && n->is_string()) offer.notes = n->get<std::string>();
    if (auto d = doc.find("pub_date"); d != doc.end() && d->is_string()) offer.pub_date = d->get<std::string>();
    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) return std::string("update manifest: missing platforms");
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object())
        return "update manifest: no installer for " + std::string(platform);
    auto url = entry->find("url");
    auto sig = entry->find("signature");
    if (url == entry->end() || !url->is_string() || url->get<std::string>().empty())
        return std::string("update manifest: missing installer url");
    if (sig == entry->end() || !sig->is_string() || sig->get<std::string>().empty())
        return std::string("update manifest: missing installer signature");
    offer.url = url->get<std::string>();
    offer.signature = sig->get<std::string>();
    return std::optional<UpdateOffer>{std::move(offer)};
}

}  // namespace ostrel
