/*
 * Runs the update check and the installer download through a fetch function the caller gives. The
 * check tries each endpoint in order until one yields a manifest that evaluate_manifest can judge.
 * The download verifies the fetched installer against the configured minisign key before handing
 * back its bytes.
 */
#include "platform/update_flow.h"

#include <utility>
#include <variant>

#include "platform/minisign.h"
#include "platform/semver.h"
#include "platform/update_manifest.h"

namespace ostrel {

using platform::Result;

Result check_for_update(const UpdateSettings& settings, const std::string& current_version,
                        std::string_view platform, const UpdateFetch& fetch,
                        std::optional<platform::UpdateInfo>& update) {
    update.reset();
    auto current = SemVer::parse(current_version);
    if (!current) return Result::failure("update: the running version is not a version");
    // Starts as a failure so that an empty endpoint list reports one. Afterwards it holds the most
    // recent endpoint's error, which is returned when every endpoint fails.
    Result last = Result::failure("update: no update address");
    for (const auto& endpoint : settings.endpoints) {
        std::string body;
        if (last = fetch(endpoint, kMaxUpdateManifest, body); !last) continue;
        auto decided = evaluate_manifest(body, *current, platform);
        if (auto* error = std::get_if<std::string>(&decided)) {
            last = Result::failure(*error);
            continue;
        }
        const auto& offer = std::get<std::optional<UpdateOffer>>(decided);
        if (offer)
            update = platform::UpdateInfo{offer->version,  current_version, offer->notes,
                                          offer->pub_date, offer->url,      offer->signature};
        // A manifest that is judged without error ends the search even when it offers nothing, so
        // later endpoints are not asked.
        return Result::success();
    }
    return last;
}

Result download_verified(const UpdateSettings& settings, const platform::UpdateInfo& update,
                         const UpdateFetch& fetch, std::string& verified) {
    // Cleared first so that the caller holds no bytes on any failure. The key and signature are
    // parsed before the fetch, so malformed ones cost no download.
    verified.clear();
    auto key = minisign::parse_public_key_base64(settings.public_key);
    if (auto* e = std::get_if<std::string>(&key)) return Result::failure("update: " + *e);
    auto sig = minisign::parse_signature_base64(update.signature);
    if (auto* e = std::get_if<std::string>(&sig)) return Result::failure("update: " + *e);
    std::string body;
    if (Result r = fetch(update.url, kMaxUpdateInstaller, body); !r) return r;
    std::string why = minisign::verify(std::get<minisign::PublicKey>(key), std::get<minisign::Signature>(sig), body);
    if (!why.empty()) return Result::failure("update: the installer does not verify (" + why + ")");
    verified = std::move(body);
    return Result::success();
}

}  // namespace ostrel
