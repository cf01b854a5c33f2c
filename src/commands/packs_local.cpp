// The commands on installed packs: their records, the files a player manages in their game folder,
// their configuration files and the editor window. Each hands the pages the outermost message of
// its error; a pack id that is not a plain name is refused before anything is touched.
#include "commands/packs_local.hpp"

#include <optional>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "commands/dispatch.hpp"
#include "commands/window.hpp"
#include "config/paths.hpp"
#include "config/settings.hpp"
#include "packs/instance.hpp"
#include "packs/pack_config.hpp"
#include "packs/resources.hpp"
#include "platform/opener.hpp"

namespace vtx::commands {
namespace {

namespace asio = boost::asio;

// Turns an Error into a text refusal, so a page gets the same shape of failure whichever step of a
// command below went wrong.
Answer refuse(const Error& error) {
    return reject_text(error.message());
}

// The pack id and the kind, checked in this order; their refusal when one fails.
std::optional<Answer> check_id_and_kind(const std::string& pack_id,
                                        const std::string& kind_text,
                                        packs::ResourceKind& kind) {
    // With both a bad id and a bad kind, the page is told about the id, because this check returns
    // first.
    if (auto id = config::check_pack_id(pack_id); !id)
        return refuse(id.error());
    // The kind arrives as text from the page and is parsed here, so the code after the checks
    // works with the enum and not with the raw string.
    auto parsed = packs::parse_resource_kind(kind_text);
    if (!parsed)
        return refuse(parsed.error());
    // The out-parameter is written only after both checks have passed. Callers must read it only
    // when the result is nullopt, which here means "go on"; a filled optional is the refusal to
    // hand back.
    kind = *parsed;
    return std::nullopt;
}

// The three actions on one named entry: the checks, the resolution, then `act` on the entry.
template <class Act>
Answer on_resolved_entry(const std::string& pack_id,
                         const std::string& kind_text,
                         const std::string& file_name,
                         Act act) {
    // The empty braces only give the variable a defined value to start from. It is not used until
    // the checks have replaced it.
    packs::ResourceKind kind{};
    if (auto refused = check_id_and_kind(pack_id, kind_text, kind))
        return *refused;
    // The entry is looked up from the pack, the kind and the name together. The actions below
    // receive the resolved path and never the name the page sent, so a new action should go
    // through here as well.
    auto entry = packs::resolve_pack_resource(pack_id, kind, file_name);
    if (!entry)
        return refuse(entry.error());
    // Reached only when the checks and the resolution succeeded. The answer of `act` is returned
    // unchanged, so each action decides for itself what success and failure look like.
    return act(*entry);
}

}  // namespace

// The commands below share one pattern: the handler takes its arguments by value, moves them into
// a `work` closure and awaits that closure on the blocking pool. The closure therefore owns what
// it uses, and disk work does not hold the thread that runs the coroutines. Errors are turned into
// refusals inside the closure, so its Answer is passed on as it is.
void register_pack_local_commands() {
    on_task("list_instances", [](Invocation&) -> asio::awaitable<Answer> {
        // The return type is spelled out because one branch gives an Answer and the other a Json.
        // Without it the two return types would conflict and the lambda would not compile.
        auto work = []() -> Answer {
            auto listed = packs::list_installed_instances();
            if (!listed)
                return refuse(listed.error());
            // Starting from an explicit array makes an empty list of instances come out as an
            // empty array and not as null.
            Json out = Json::array();
            for (const auto& instance : *listed)
                out.push_back(json::to_value(packs::to_instance_info(instance)));
            // One failed listing refuses the whole command; there is no partial list, since the
            // array is built only after the listing has succeeded.
            return out;
        };
        co_return co_await runtime::blocking(std::move(work));
    });

    on_task("get_instance_info", [](Invocation&, std::string pack_id) -> asio::awaitable<Answer> {
        // There is no separate installed check here: a pack whose record cannot be loaded is
        // refused with the error that load_instance gives.
        auto work = [pack_id = std::move(pack_id)]() -> Answer {
            auto instance = packs::load_instance(pack_id);
            if (!instance)
                return refuse(instance.error());
            return json::to_value(packs::to_instance_info(*instance));
        };
        co_return co_await runtime::blocking(std::move(work));
    });

    on_task("list_pack_resources",
            [](Invocation&, std::string pack_id, std::string kind_text,
               std::optional<std::string> sub_path) -> asio::awaitable<Answer> {
                auto work = [pack_id = std::move(pack_id), kind_text = std::move(kind_text),
                             sub_path = std::move(sub_path)]() -> Answer {
                    packs::ResourceKind kind{};
                    // The order of refusals is id, kind, sub path, then installation. Keeping the
                    // checks on the input first means that the installation lookup and the reading
                    // work only with values that have passed them.
                    if (auto refused = check_id_and_kind(pack_id, kind_text, kind))
                        return *refused;
                    // An absent sub path skips this check and is passed on as absent. A sub path
                    // that is present but empty is still validated.
                    if (sub_path) {
                        if (auto ok = packs::validate_sub_path(*sub_path); !ok)
                            return refuse(ok.error());
                    }
                    // A pack that is not installed gets the fixed text shared with the settings
                    // commands, rather than whatever error reading its folder would give.
                    if (!packs::is_instance_installed(pack_id))
                        return reject_text(std::string(config::kNotInstalledText));
                    auto listed = packs::read_pack_resources(pack_id, kind, sub_path);
                    if (!listed)
                        return refuse(listed.error());
                    return json::to_value(*listed);
                };
                co_return co_await runtime::blocking(std::move(work));
            });

    on_task("set_pack_resource_enabled",
            [](Invocation&, std::string pack_id, std::string kind, std::string file_name,
               bool enabled) -> asio::awaitable<Answer> {
                auto work = [pack_id = std::move(pack_id), kind = std::move(kind),
                             file_name = std::move(file_name), enabled]() -> Answer {
                    // The inner lambda takes `enabled` by value and gets the entry from
                    // on_resolved_entry, so toggling never runs for a request that failed a check
                    // or could not be resolved.
                    return on_resolved_entry(
                        pack_id, kind, file_name, [enabled](const std::filesystem::path& entry) {
                            auto toggled = packs::toggle_pack_resource(entry, enabled);
                            // Both arms of the conditional must have one type, hence the explicit
                            // Answer around the Json. The page receives the value the toggle
                            // returned, not a plain echo of `enabled`.
                            return toggled ? Answer(Json(*toggled)) : refuse(toggled.error());
                        });
                };
                co_return co_await runtime::blocking(std::move(work));
            });

    on_task("delete_pack_resource",
            [](Invocation&, std::string pack_id, std::string kind,
               std::string file_name) -> asio::awaitable<Answer> {
                auto work = [pack_id = std::move(pack_id), kind = std::move(kind),
                             file_name = std::move(file_name)]() -> Answer {
                    // Deletion takes the same checked route as toggling, so the path removed is
                    // the one the resolution produced for this pack and kind.
                    return on_resolved_entry(
                        pack_id, kind, file_name, [](const std::filesystem::path& entry) {
                            auto removed = packs::remove_pack_resource(entry);
                            // The value answered is what the removal returned, so success does not
                            // have to mean one fixed result.
                            return removed ? Answer(Json(*removed)) : refuse(removed.error());
                        });
                };
                co_return co_await runtime::blocking(std::move(work));
            });

    on_task("get_pack_resource_logo",
            [](Invocation&, std::string pack_id, std::string kind,
               std::string file_name) -> asio::awaitable<Answer> {
                auto work = [pack_id = std::move(pack_id), kind = std::move(kind),
                             file_name = std::move(file_name)]() -> Answer {
                    return on_resolved_entry(pack_id, kind, file_name,
                                             [](const std::filesystem::path& entry) {
                                                 // The result has two layers: the outer one says
                                                 // whether reading worked, the inner one whether
                                                 // there is a logo at all.
                                                 auto logo = packs::read_resource_logo(entry);
                                                 if (!logo)
                                                     return refuse(logo.error());
                                                 // A readable entry without a logo answers null,
                                                 // which is not a refusal. The double dereference
                                                 // passes through the result and then the optional,
                                                 // so it is valid only after both have been tested.
                                                 return Answer(*logo ? Json(**logo) : Json(nullptr));
                                             });
                };
                co_return co_await runtime::blocking(std::move(work));
            });

    on_task("open_pack_resource_folder",
            [](Invocation&, std::string pack_id, std::string kind_text,
               std::optional<std::string> sub_path) -> asio::awaitable<Answer> {
                auto work = [pack_id = std::move(pack_id), kind_text = std::move(kind_text),
                             sub_path = std::move(sub_path)]() -> Answer {
                    packs::ResourceKind kind{};
                    if (auto refused = check_id_and_kind(pack_id, kind_text, kind))
                        return *refused;
                    // The folder is prepared before the file manager is asked to open it, and the
                    // path opened is the one this call returns. Its error ends the command, so
                    // nothing is opened after a failed preparation.
                    auto dir = packs::prepare_resource_folder(pack_id, kind, sub_path);
                    if (!dir)
                        return refuse(dir.error());
                    // A failure to open is refused too, so the true below means that both steps
                    // reported success.
                    if (auto opened = platform::open_in_file_manager(*dir); !opened)
                        return refuse(opened.error());
                    return Json(true);
                };
                co_return co_await runtime::blocking(std::move(work));
            });

    on_task("read_pack_config",
            [](Invocation&, std::string pack_id, std::string file_name) -> asio::awaitable<Answer> {
                auto work = [pack_id = std::move(pack_id), file_name = std::move(file_name)]() -> Answer {
                    // The pack id and the file name go to the reader together, and its error is
                    // the only source of refusals in this command.
                    auto text = packs::read_pack_config(pack_id, file_name);
                    if (!text)
                        return refuse(text.error());
                    // The text is moved into the answer to avoid copying a whole file; `text` must
                    // not be read after this.
                    return Json(std::move(*text));
                };
                co_return co_await runtime::blocking(std::move(work));
            });

    on_task("save_pack_config",
            [](Invocation&, std::string pack_id, std::string file_name,
               std::string content) -> asio::awaitable<Answer> {
                auto work = [pack_id = std::move(pack_id), file_name = std::move(file_name),
                             content = std::move(content)]() -> Answer {
                    // The content is passed on as received, with no parsing or reformatting at
                    // this level. The page sees true only when the save reported success.
                    if (auto saved = packs::save_pack_config(pack_id, file_name, content); !saved)
                        return refuse(saved.error());
                    return Json(true);
                };
                co_return co_await runtime::blocking(std::move(work));
            });

    // The shell is captured by address because the window must be made in the running shell, not
    // in a copy; the handler stays suspended until the work is finished. A missing repo flag
    // counts as false.
    on_task("open_config_editor_window",
            [](Invocation& inv, std::string pack_id, std::string file_name,
               std::optional<bool> repo_flag) -> asio::awaitable<Answer> {
                // On the blocking pool: the desktop host makes the window on its main thread and waits for
                // it.
                auto work = [shell = &inv.shell, pack_id = std::move(pack_id),
                             file_name = std::move(file_name), repo = repo_flag.value_or(false)]() -> Answer {
                    if (auto opened = open_config_editor_window(*shell, pack_id, file_name, repo);
                        !opened)
                        return refuse(opened.error());
                    // There is nothing to report about an opened window, so success is null here,
                    // where the folder and save commands answer true.
                    return Json(nullptr);
                };
                co_return co_await runtime::blocking(std::move(work));
            });
}

}  // namespace vtx::commands
