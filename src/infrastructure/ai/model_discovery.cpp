/*
 * Turns a provider id and a key name into a short list of chat models. get_models answers from a
 * cache keyed by env_key; on a miss it reads the key, has fetch ask the provider over HTTP, and
 * shape_model_reply reads, filters, orders and names the reply. When that yields nothing usable,
 * fallback_models supplies a fixed list. The cache and the per-key generation counters share one
 * mutex, which is not held during the key read or the request. invalidate raises the generation,
 * so a fetch begun earlier still returns its list but does not cache it.
 */
#include "infrastructure/ai/model_discovery.hpp"

#include "domain/entities/json.hpp"
#include "domain/entities/url/percent_encoding.hpp"
#include "infrastructure/ai/http/provider_http.hpp"
#include "infrastructure/ai/provider_endpoints.hpp"
#include "infrastructure/persistence/ai_key_store.hpp"
#include "base/logging.hpp"

#include <algorithm>
#include <mutex>
#include <set>

namespace zentrova::infrastructure::ai {

namespace log = base::log;
using domain::entities::Json;

namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool starts(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The search resumes behind the inserted text, so a replacement is not scanned again. `from` must
// not be empty: an empty text is found at each position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

// One bad element spoils the reply: these throw on a missing key or a wrong type.
struct Unreadable {};

// The result refers into `object`, so the parsed reply must outlive it; shape_model_reply keeps
// the reply in a local for that.
const Json& member(const Json& object, const char* key) {
    if (!object.is_object()) throw Unreadable{};
    auto it = object.find(key);
    if (it == object.end()) throw Unreadable{};
    return *it;
}
std::string text_member(const Json& object, const char* key) {
    const Json& v = member(object, key);
    if (!v.is_string()) throw Unreadable{};
    return v.get<std::string>();
}
// An empty array passes: the reply then counts as readable with no models, which get_models
// answers with the fallback.
const Json& list_member(const Json& object, const char* key) {
    const Json& v = member(object, key);
    if (!v.is_array()) throw Unreadable{};
    return v;
}

// The size test matters because resize would pad a shorter list with blank entries.
std::vector<ModelEntry> first_four(std::vector<ModelEntry> entries) {
    if (entries.size() > 4) entries.resize(4);
    return entries;
}

}  // namespace

// An id not named here gives an empty list, which get_models returns as it is.
std::vector<ModelEntry> fallback_models(std::string_view provider_id) {
    if (provider_id == "google") return {{"gemini-2.5-flash", "Gemini 2.5 Flash"}, {"gemini-2.5-pro", "Gemini 2.5 Pro"}};
    if (provider_id == "openai") return {{"gpt-4o-mini", "GPT-4o Mini"}, {"o3-mini", "o3 Mini"}};
    if (provider_id == "anthropic")
        return {{"claude-sonnet-4-6", "Claude Sonnet 4.6"}, {"claude-haiku-4-5-20251001", "Claude Haiku 4.5"}};
    if (provider_id == "deepseek") return {{"deepseek-chat", "DeepSeek Chat"}, {"deepseek-reasoner", "DeepSeek Reasoner"}};
    if (provider_id == "ollama") return {{"gemma4:e4b", "Gemma 4 (e4b)"}, {"gemma4:26b", "Gemma 4 (26b)"}};
    return {};
}

// Cuts a last part of exactly eight digits, a release date: "claude-haiku-4-5-20251001" becomes
// "claude-haiku-4-5", while "claude-sonnet-4-6" stays whole because its last part is only "6".
// Dated and undated ids of one model thus compare equal in shape_model_reply.
std::string anthropic_family(std::string_view id) {
    auto dash = id.rfind('-');
    if (dash == std::string_view::npos) return std::string(id);
    std::string_view tail = id.substr(dash + 1);
    if (tail.size() == 8 && std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(id.substr(0, dash));
    return std::string(id);
}

// "gpt-4o-mini" becomes "GPT-4o Mini" and "o3-mini" becomes "o3 Mini"; ids with neither part are
// shown unchanged.
std::string humanize_openai_id(std::string_view id) {
    return replace_all(replace_all(std::string(id), "gpt-", "GPT-"), "-mini", " Mini");
}

std::string humanize_deepseek_id(std::string_view id) {
    if (id == "deepseek-chat") return "DeepSeek Chat";
    if (id == "deepseek-reasoner") return "DeepSeek Reasoner";
    return std::string(id);
}

// Splits a name into model and tag: "gemma4:e4b" becomes "Gemma 4 (e4b)", "llama3.2:3b" becomes
// "Llama 3.2 (3b)". A ":latest" ending is dropped first, so "mistral:latest" is just "Mistral".
std::string humanize_ollama_id(std::string_view name) {
    std::string_view rest = name;
    constexpr std::string_view kLatest = ":latest";
    if (rest.size() >= kLatest.size() && rest.substr(rest.size() - kLatest.size()) == kLatest)
        rest.remove_suffix(kLatest.size());
    auto colon = rest.find(':');
    // Without a colon the position is npos, and substr then takes the whole rest.
    std::string first(rest.substr(0, colon));
    first = replace_all(first, "gemma4", "Gemma 4");
    first = replace_all(first, "gemma3", "Gemma 3");
    first = replace_all(first, "llama3", "Llama 3");
    first = replace_all(first, "mistral", "Mistral");
    first = replace_all(first, "qwen", "Qwen");
    if (colon == std::string_view::npos) return first;
    std::string_view second = rest.substr(colon + 1);
    // Only the text up to a second colon is kept, so "a:b:c" reads "a (b)".
    second = second.substr(0, second.find(':'));
    return first + " (" + std::string(second) + ")";
}

// Refused prefixes come first, since the accepted "gpt-" would let them in. "gpt-4-" carries its
// hyphen on purpose of matching: "gpt-4-0613" is out, "gpt-4.1" and "gpt-4o" stay; "gpt-4o-2024"
// drops the dated copies of the latter.
bool is_openai_chat_model(std::string_view id) {
    for (auto p : {"gpt-4o-2024", "gpt-4-turbo", "gpt-4-", "gpt-3.5", "chatgpt-4o-latest"})
        if (starts(id, p)) return false;
    if (id == "o1" || id == "o1-pro") return false;
    if (!(starts(id, "gpt-") || starts(id, "o1-") || starts(id, "o3-") || starts(id, "o4-"))) return false;
    // These are looked for anywhere in the id, so "gpt-4o-realtime-preview" is dropped although
    // its prefix is accepted.
    for (auto p : {"-realtime", "-audio", "-instruct", "-search", "-transcribe", "dall-e", "tts-", "whisper", "embedding",
                   "babbage", "davinci", "moderation", "omni-"})
        if (has(id, p)) return false;
    return true;
}

// Gets the name as the reply spells it, "models/" included, which is why parts are searched for
// anywhere: "models/gemini-2.5-flash-image" goes because of "image".
bool is_gemini_chat_model(std::string_view name) {
    for (auto p : {"embedding", "aqa", "imagen", "veo", "lyria", "nano-banana", "learnlm", "tts", "live", "image"})
        if (has(name, p)) return false;
    return true;
}

bool is_ollama_chat_model(std::string_view name) {
    return !(has(name, "embed") || has(name, "all-minilm") || has(name, "nomic-embed"));
}

// Only the order of the scores counts. The test for "3.1" must stay before "gemini-3", because
// "gemini-3.1-pro" contains both and would otherwise score 30 instead of 40.
int gemini_generation_score(std::string_view id) {
    if (has(id, "3.1")) return 40;
    if (has(id, "gemini-3")) return 30;
    if (has(id, "2.5")) return 20;
    if (has(id, "2.0")) return 10;
    return 0;
}

// A readable reply without chat models gives an empty list, not none. The needed members of every
// element are read before any filtering, so one malformed element discards the whole reply even if
// its model would have been dropped.
std::optional<std::vector<ModelEntry>> shape_model_reply(std::string_view provider_id, std::string_view body) {
    try {
        Json reply = Json::parse(body);
        std::vector<ModelEntry> out;
        if (provider_id == "anthropic") {
            std::vector<std::pair<std::string, std::string>> models;
            for (const auto& m : list_member(reply, "data")) models.emplace_back(text_member(m, "id"), text_member(m, "display_name"));
            std::set<std::string> families;
            // Keeps the reply's order and takes the first id of each family, until four are found.
            // After "claude-haiku-4-5-20251001", a "claude-haiku-4-5" further down is skipped as
            // the same family.
            for (auto& [id, name] : models) {
                if (out.size() == 4) break;
                if (!families.insert(anthropic_family(id)).second) continue;
                out.push_back({id, name});
            }
            return out;
        }
        if (provider_id == "openai") {
            struct Row {
                std::string id;
                std::int64_t created;
            };
            std::vector<Row> rows;
            for (const auto& m : list_member(reply, "data")) {
                Row row{text_member(m, "id"), 0};
                // A missing or null `created` leaves 0, which sorts behind the models with a
                // positive time. text_member has already proved that m is an object.
                if (m.contains("created") && !m["created"].is_null()) {
                    const Json& c = m["created"];
                    // An unsigned value above INT64_MAX would not fit the signed field and would
                    // spoil the order, so it makes the reply unreadable, as a fraction or a string
                    // does.
                    if (c.is_number_integer() && !(c.is_number_unsigned() && c.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
                        row.created = c.get<std::int64_t>();
                    else
                        throw Unreadable{};
                }
                rows.push_back(std::move(row));
            }
            std::vector<Row> kept;
            for (auto& r : rows)
                if (is_openai_chat_model(r.id)) kept.push_back(r);
            // Newest first. The sort is stable, so models with equal times, such as several
            // without one, keep the reply's order. Cutting to four comes after it, or newer models
            // could be lost.
            std::stable_sort(kept.begin(), kept.end(), [](const Row& a, const Row& b) { return a.created > b.created; });
            for (auto& r : kept) out.push_back({r.id, humanize_openai_id(r.id)});
            return first_four(std::move(out));
        }
        if (provider_id == "google") {
            std::vector<ModelEntry> kept;
            for (const auto& m : list_member(reply, "models")) {
                std::string name = text_member(m, "name");
                std::string display = text_member(m, "displayName");
                std::vector<std::string> methods;
                // A missing or null method list counts as empty, so the model is skipped below; a
                // list of the wrong type spoils the reply.
                if (m.contains("supportedGenerationMethods") && !m["supportedGenerationMethods"].is_null()) {
                    const Json& list = m["supportedGenerationMethods"];
                    if (!list.is_array()) throw Unreadable{};
                    for (const auto& method : list) {
                        if (!method.is_string()) throw Unreadable{};
                        methods.push_back(method.get<std::string>());
                    }
                }
                bool generates = std::find(methods.begin(), methods.end(), "generateContent") != methods.end();
                if (!generates || !is_gemini_chat_model(name)) continue;
                // 7 is the length of "models/": "models/gemini-2.5-pro" becomes "gemini-2.5-pro".
                std::string id = starts(name, "models/") ? name.substr(7) : name;
                kept.push_back({id, display});
            }
            // Higher generation first, then the id in byte order: "gemini-2.5-flash" and
            // "gemini-2.5-pro" both score 20 and stand in that order, ahead of "gemini-2.0-flash"
            // with 10.
            std::stable_sort(kept.begin(), kept.end(), [](const ModelEntry& a, const ModelEntry& b) {
                int sa = gemini_generation_score(a.id), sb = gemini_generation_score(b.id);
                if (sa != sb) return sa > sb;
                return a.id < b.id;
            });
            return first_four(std::move(kept));
        }
        // No filter and no sort here: the first four models in the reply's order are taken.
        if (provider_id == "deepseek") {
            for (const auto& m : list_member(reply, "data")) {
                std::string id = text_member(m, "id");
                out.push_back({id, humanize_deepseek_id(id)});
            }
            return first_four(std::move(out));
        }
        if (provider_id == "ollama") {
            std::vector<std::string> names;
            for (const auto& m : list_member(reply, "models")) names.push_back(text_member(m, "name"));
            for (auto& n : names)
                if (is_ollama_chat_model(n)) out.push_back({n, humanize_ollama_id(n)});
            return first_four(std::move(out));
        }
        return std::nullopt;
    } catch (const Unreadable&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// The key store is built anew for each read, and an exception from it counts as no key, so
// get_models falls back instead of throwing.
ModelDiscovery::ModelDiscovery()
    : ModelDiscovery(
          [](const std::string& env_key) -> std::optional<std::string> {
              try {
                  return persistence::AiKeyStore().get_key(env_key);
              } catch (const std::exception&) {
                  return std::nullopt;
              }
          },
          [] { return std::chrono::steady_clock::now(); }) {}

ModelDiscovery::ModelDiscovery(KeyReader keys, Clock clock) : keys_(std::move(keys)), clock_(std::move(clock)) {}

// Both changes happen under one exclusive lock, so get_models sees either none or both. Call it
// after the key has changed: a fetch starting between this call and the change would read the old
// key under the new generation and cache its list.
void ModelDiscovery::invalidate(const std::string& env_key) {
    std::unique_lock lock(mutex_);
    cache_.erase(env_key);
    ++generation_[env_key];
}

// Builds the request in the form each provider expects. None means the request failed or its body
// could not be read as a list. The last branch takes every other id, so get_models must let only
// known ids and "ollama" come here.
std::optional<std::vector<ModelEntry>> ModelDiscovery::fetch(const std::string& provider_id, const std::string& key) {
    http::ProviderRequest request;
    request.method = "GET";
    request.secrets = {key};
    if (provider_id == "anthropic") {
        request.url = provider_base_url("anthropic") + "/v1/models?limit=100";
        request.headers = {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
    } else if (provider_id == "openai") {
        request.url = provider_base_url("openai") + "/v1/models";
        request.headers = {{"Authorization", "Bearer " + key}};
    } else if (provider_id == "google") {
        // The key is a query parameter here: encoded, so that "&", "#" or "+" in it stay the key.
        const std::string encoded = domain::entities::url::percent_encode_component(key);
        request.url = provider_base_url("gemini") + "/v1beta/models?key=" + encoded + "&pageSize=200";
        // The URL holds the encoded key, which the plain key does not match when encoding changed
        // it: "a+b" travels as "a%2Bb". Both forms are listed so that redaction finds either.
        request.secrets.push_back(encoded);
    } else if (provider_id == "deepseek") {
        request.url = provider_base_url("deepseek") + "/v1/models";
        request.headers = {{"Authorization", "Bearer " + key}};
    } else {
        request.url = ollama_base_url() + "/api/tags";
    }
    try {
        // Holds up the calling thread for as long as kRequestTimeout, ten seconds, allows.
        auto reply = http::fetch(request, kRequestTimeout);
        // The status is not examined: an error reply simply does not read as a list.
        return shape_model_reply(provider_id, reply.body);
    } catch (const http::ProviderHttpError& error) {
        base::log::debug(kModelDiscoveryTarget, "Model list request for {} failed: {}", provider_id, error.what());
        return std::nullopt;
    }
}

// The cache goes by env_key alone, so two providers must not share one, or each would get the
// other's list. Callers that miss at the same time each send their own request.
std::vector<ModelEntry> ModelDiscovery::get_models(const std::string& provider_id, const std::string& env_key) {
    // 0 also stands for a key that has never been invalidated; the comparison at the end reads a
    // missing counter the same way.
    std::uint64_t generation = 0;
    {
        // A shared lock lets cache hits run side by side; it ends with this block, before the slow
        // work.
        std::shared_lock lock(mutex_);
        auto it = cache_.find(env_key);
        if (it != cache_.end() && clock_() - it->second.fetched_at < kCacheTimeToLive) {
            base::log::debug(kModelDiscoveryTarget, "Model cache hit for {}", provider_id);
            return it->second.models;
        }
        // Must be read before the key is: an invalidate arriving at any later point then shows up
        // as a different number.
        auto g = generation_.find(env_key);
        if (g != generation_.end()) generation = g->second;
    }

    std::vector<ModelEntry> result;
    // Ollama is asked without a key, so the key reader is not called for it.
    if (provider_id == "ollama") {
        auto fetched = fetch(provider_id, "");
        result = fetched && !fetched->empty() ? std::move(*fetched) : fallback_models(provider_id);
    } else {
        auto key = keys_(env_key);
        if (!key) {
            result = fallback_models(provider_id);
        } else {
            base::log::debug(kModelDiscoveryTarget, "Fetching models from {} API", provider_id);
            // An unknown id must not reach fetch, which would send it to the Ollama address. It
            // gets the warning and the fallback, here an empty list.
            bool known = provider_id == "anthropic" || provider_id == "openai" || provider_id == "google" || provider_id == "deepseek";
            std::optional<std::vector<ModelEntry>> fetched;
            if (known) fetched = fetch(provider_id, *key);
            if (fetched && !fetched->empty()) {
                result = std::move(*fetched);
            } else {
                base::log::warn(kModelDiscoveryTarget, "Dynamic model fetch failed for {}, using fallback", provider_id);
                result = fallback_models(provider_id);
            }
        }
    }

    std::unique_lock lock(mutex_);
    // A key saved or deleted while this fetch was in flight made its answer stale.
    auto g = generation_.find(env_key);
    // If the fetch began at generation 0 and invalidate has since raised it to 1, the numbers
    // differ: this caller still gets the list, but the next one asks again. Check and store share
    // the lock, so no invalidate can fall between them.
    if ((g == generation_.end() ? 0 : g->second) == generation) cache_[env_key] = CachedList{result, clock_()};
    return result;
}

}  // namespace zentrova::infrastructure::ai
