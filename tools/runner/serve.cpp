// `runner serve`: the device runner with a page on 127.0.0.1: both displays as the models decode
// them, the log port, the progress, and the hands on the device (start, pace, pause, step, power,
// card, module). Every installation runs in a device process of its own (serve_device.cpp); this
// server only relays, so a halt or a power cut never takes it down.
//
//   runner serve [--port N] [--card IMG] [--flash FILE] [--module DIR] [--out DIR]
//
// --card: the card image the page offers to start from; --flash: the flash to start with (erased
// when not given); --module: the folder for the module's images (default: one in the run folder);
// --out: the run's folder (copies of the images, the module's images, the pictures).
// Files are served only by fixed names: the page's own files and the run's images and pictures.

#include "tools/runner/serve.h"

#include <CLI/CLI.hpp>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "tools/common/display_pictures.h"
#include "tools/common/png_file.h"
#include "tools/runner/power_attachment.h"
#include "tools/runner/serve_session.h"

#ifndef RUNNER_WEB_DIR
#error "RUNNER_WEB_DIR names the page's folder"
#endif

namespace runner {

namespace {

// How long a page's state request waits for something new before it is answered anyway.
constexpr auto kStateWait = std::chrono::milliseconds(1000);

// Filled while the command line is parsed; the server then works on its own constant copy. An
// empty path means the option was not given.
struct ServeOptions {
    int port = 8917;
    std::string card_path;
    std::string flash_path;
    std::string module_dir;
    std::string out_dir = "runner-serve";
};

// The page's files: the only names under the web folder that reach the file system.
const std::map<std::string, std::pair<const char*, const char*>> kPageFiles = {
    {"/", {"index.html", "text/html; charset=utf-8"}},
    {"/app.js", {"app.js", "text/javascript; charset=utf-8"}},
    {"/style.css", {"style.css", "text/css; charset=utf-8"}},
};

// Reads the whole file into memory, in binary mode so that images arrive byte for byte. When the
// file cannot be opened, `content` keeps its old value.
bool read_file(const std::string& path, std::string* content) {
    std::ifstream file(path, std::ios::binary);
    if(!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    *content = text.str();
    return true;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    // Unsigned on purpose: as a signed char, a byte of a multi-byte character would be negative,
    // pass the `< 0x20` test and be escaped as a control character.
    for(unsigned char c : text) {
        switch(c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        default:
            if(c < 0x20) {
                // A byte's escape takes six characters and the terminating zero, so eight are
                // enough.
                char escaped[8];
                snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                out += escaped;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

// Packs three bytes into 24 bits and writes them as four digits of six bits. Missing bytes at the
// end count as zero and their digits become '='. The single byte 0x4D gives the group 0x4D0000,
// whose first two digits are 19 and 16, so the result is "TQ==". No bytes give an empty string.
std::string base64(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for(size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = uint32_t(bytes[i]) << 16;
        if(i + 1 < bytes.size()) group |= uint32_t(bytes[i + 1]) << 8;
        if(i + 2 < bytes.size()) group |= bytes[i + 2];
        out += kDigits[(group >> 18) & 63];
        out += kDigits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
    }
    return out;
}

// A missing parameter and one that is not a number both give 0, so callers cannot tell them from a
// real 0: control() refuses a step of 0, and state() takes 0 as the position to start from.
uint64_t number_param(const httplib::Request& request, const char* name) {
    return request.has_param(name) ? strtoull(request.get_param_value(name).c_str(), nullptr, 10) : 0;
}

// An empty problem means success, the convention of the session's calls too. A problem is sent as
// 409; a handler that wants 404 or 500 must set the status after this call, or it is overwritten
// here.
void reply(httplib::Response& response, const std::string& problem) {
    response.status = problem.empty() ? 200 : 409;
    response.set_content(problem.empty() ? "{\"ok\":true}" : "{\"error\":" + json_string(problem) + "}",
                         "application/json");
}

// Maps the page's requests onto one ServeSession. serve() registers the handlers, binds the port
// and then blocks. Actions first pass stale(), then go to the session, and the resulting problem
// text becomes the answer; state() is the reading side. httplib runs handlers on several threads,
// so one can be waiting in state() while another handles an action; options_ and token_ are
// constant and need no lock for that.
class Server {
public:
    Server(const ServeOptions& options, const std::string& self)
        : options_(options), session_(ServeFolder{options.out_dir, options.module_dir}, self), token_(make_token()) {}

    // Returns the exit status: 0 once the server has stopped, 3 when it could not listen. The
    // handlers are registered before the port is bound, so the first request already finds them.
    int serve() {
        routes();
        const int port = options_.port ? (http_.bind_to_port("127.0.0.1", options_.port) ? options_.port : -1)
                                       : http_.bind_to_any_port("127.0.0.1");
        // Both ways of binding end in a negative port on failure. With port 0 the system picks the
        // port, so the address printed below uses the bound one and not the option.
        if(port < 0) {
            fprintf(stderr, "runner serve: cannot listen on 127.0.0.1:%d\n", options_.port);
            return 3;
        }
        printf("runner serve: http://127.0.0.1:%d/ (run folder %s)\n", port, options_.out_dir.c_str());
        // listen_after_bind() blocks for the server's lifetime, so without the flush the address
        // could sit in the buffer when standard output is a pipe.
        fflush(stdout);
        return http_.listen_after_bind() ? 0 : 3;
    }

private:
    // Taken from the clock once at construction and then fixed, so a page left open from an
    // earlier start of the server carries another value.
    static std::string make_token() {
        return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    }

    // The page sends the server's token and the run it shows with every action.
    std::string stale(const httplib::Request& request, bool needs_run) const {
        // The token is compared first: a page from an earlier start has to be reloaded, whatever
        // run number it sends. The page learns the token from the answer of /api/state, which asks
        // for none.
        if(!request.has_param("token") || request.get_param_value("token") != token_) {
            return "this page belongs to an earlier start of the server: reload the page";
        }
        // Keeps a click meant for an earlier run from acting on the current one. A request without
        // a run number counts as run 0.
        if(needs_run && number_param(request, "run") != session_.run()) {
            return "this page shows an earlier run: it has been brought up to date, try again";
        }
        return "";
    }

    void routes() {
        // Reached when a handler throws, so the page still gets an error text in JSON. The 500
        // comes after reply(), which has set 409.
        http_.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            reply(response, "the server could not handle this request");
            response.status = 500;
        });
        for(const auto& [path, file] : kPageFiles) {
            // Copied into the handler by value, because the handler is called long after this loop
            // has ended. The file is read again on each request.
            const std::string name = file.first, type = file.second;
            http_.Get(path, [name, type](const httplib::Request&, httplib::Response& response) {
                std::string content;
                if(!read_file(std::string(RUNNER_WEB_DIR) + "/" + name, &content)) {
                    response.status = 500;
                    return;
                }
                response.set_content(content, type.c_str());
            });
        }
        http_.Get("/api/state", [this](const httplib::Request& request, httplib::Response& response) {
            state(request, response);
        });
        // Unlike the other actions, a start does not have to name the current run.
        http_.Post("/api/start", [this](const httplib::Request& request, httplib::Response& response) {
            start(request, response);
        });
        http_.Post("/api/restart", [this](const httplib::Request& request, httplib::Response& response) {
            std::string problem = stale(request, true);
            if(problem.empty()) problem = session_.restart(pace(request));
            reply(response, problem);
        });
        http_.Post("/api/control", [this](const httplib::Request& request, httplib::Response& response) {
            control(request, response);
        });
        // The pattern has to match the whole path and allows no slash, so paths under
        // /download/module/ go to the next handler and not to this one.
        http_.Get(R"(/download/([a-z0-9.-]+))", [this](const httplib::Request& request, httplib::Response& response) {
            download(request.matches[1], response);
        });
        // Allows capitals and underscores as well, since these names come from the module's folder
        // and not from a fixed table.
        http_.Get(R"(/download/module/([A-Za-z0-9_.-]+))",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      download_module(request.matches[1], response);
                  });
    }

    // 0, also the result for a missing or unreadable value, means as fast as possible to the
    // device process.
    static double pace(const httplib::Request& request) {
        return request.has_param("pace") ? atof(request.get_param_value("pace").c_str()) : 0;
    }

    // Builds the power options from the request and starts a run with them. Each step is skipped
    // once `problem` is set, so the page is told the first problem.
    void start(const httplib::Request& request, httplib::Response& response) {
        std::string problem = stale(request, false);
        PowerOptions power;
        const char* names[] = {"source", "battery"};
        for(const char* name : names) {
            // An empty value is treated like a missing one and leaves the default: no source, a
            // half full battery.
            if(!problem.empty() || !request.has_param(name) || request.get_param_value(name).empty()) continue;
            const std::string value = request.get_param_value(name);
            // The field names become option names, so the page's values go through the same check
            // as the command line's. A bad value shows only in `problem`.
            power_options_take(power, std::string("--") + name, value.c_str(), problem);
        }
        if(problem.empty()) {
            // A card parameter wins even when it is empty; only its absence falls back to --card.
            const std::string card = request.has_param("card") ? request.get_param_value("card") : options_.card_path;
            problem = session_.start(card, options_.flash_path, power, pace(request));
        }
        reply(response, problem);
    }

    // Translates an action into one command line for the device process. Only the fixed texts
    // below and numbers formatted here get into that line, never text from the request, which
    // matters because the device splits its input at line breaks.
    void control(const httplib::Request& request, httplib::Response& response) {
        std::string problem = stale(request, true);
        const std::string action = request.has_param("action") ? request.get_param_value("action") : "";
        // The commands the device process takes, and the values each allows.
        static const std::map<std::string, std::string> kActions = {
            {"pause", "pause"},          {"resume", "resume"},         {"cut", "cut"},
            {"card-pull", "card pull"},  {"card-mute", "card mute"},   {"module-normal", "module normal"},
            {"module-silent", "module silent"}, {"module-noisy", "module noisy"},
        };
        std::string line;
        if(auto known = kActions.find(action); known != kActions.end()) {
            line = known->second;
        } else if(action == "pace") {
            // Formatted with six decimals: a pace of 0.5 is sent as "pace 0.500000".
            line = "pace " + std::to_string(pace(request));
        } else if(action == "step") {
            const uint64_t ms = number_param(request, "ms");
            // An earlier problem from stale() is kept, since reloading the page matters more than
            // the step's length.
            if(ms == 0) problem = problem.empty() ? "step by how many virtual milliseconds? (a whole number above 0)" : problem;
            // Virtual time counts in nanoseconds: 250 ms is sent as "step 250000000". The device
            // acts on a step only while it is paused.
            line = "step " + std::to_string(ms * 1000000);
        } else if(problem.empty()) {
            problem = "unknown action " + action;
        }
        // The line may have been built despite a problem; this check is what keeps it from being
        // sent.
        if(problem.empty()) problem = session_.command(line);
        reply(response, problem);
    }

    // Answers the page's polling with the run's whole state as one JSON object. The request says
    // what the page already has, so only the newer log lines and pictures need to travel.
    void state(const httplib::Request& request, httplib::Response& response) {
        // Positions in the log and the pictures count within one run. If the page shows another
        // run, both start from 0 so that it gets the current run from its beginning.
        const bool same_run = request.has_param("run") && number_param(request, "run") == session_.run();
        const uint64_t since = number_param(request, "since");
        // `since` goes in as a pointer so that a request without it stays distinct from one that
        // sends 0.
        ServeSnapshot view = session_.snapshot(same_run ? number_param(request, "log") : 0,
                                               same_run ? number_param(request, "pictures") : 0,
                                               request.has_param("since") ? &since : nullptr, kStateWait);
        std::string json = "{\"token\":" + json_string(token_) + ",\"run\":" + std::to_string(view.run) +
                           ",\"running\":" + (view.running ? "true" : "false") +
                           ",\"paused\":" + (view.paused ? "true" : "false") + ",\"pace\":" + std::to_string(view.pace) +
                           ",\"virtual_ns\":" + std::to_string(view.virtual_ns) +
                           ",\"percent\":" + std::to_string(view.percent) + ",\"stage\":" + json_string(view.stage) +
                           ",\"failed\":" + (view.failed ? "true" : "false") + ",\"verdict\":" + json_string(view.verdict) +
                           ",\"card\":" + json_string(options_.card_path) +
                           ",\"pictures\":" + std::to_string(view.pictures_seq) + ",\"log_next\":" +
                           std::to_string(view.log_next) + ",\"changes\":" + std::to_string(view.changes) + ",\"log\":[";
        for(size_t i = 0; i < view.log.size(); i++) json += (i ? "," : "") + json_string(view.log[i]);
        json += "]";
        // Both pictures travel together or not at all; without the two fields the page has no new
        // picture to draw.
        if(!view.front.empty()) json += ",\"front\":\"" + base64(view.front) + "\",\"back\":\"" + base64(view.back) + "\"";
        json += ",\"module\":[";
        std::error_code error;
        bool first = true;
        // With the error code, a module folder that does not exist yet gives an empty list instead
        // of an exception.
        for(const auto& entry : std::filesystem::directory_iterator(session_.folder().module(), error)) {
            json += (first ? "" : ",") + json_string(entry.path().filename().string());
            first = false;
        }
        json += "]}";
        // The state differs from one request to the next, so a browser must not answer from its
        // cache.
        response.set_header("Cache-Control", "no-store");
        response.set_content(json, "application/json");
    }

    // Sends a file as a download under `name`. The name is put between quotes in a header, so
    // callers pass only fixed names or names their route's pattern has limited to letters, digits,
    // dots, dashes and underscores.
    void send_file(const std::string& path, const std::string& name, httplib::Response& response) {
        std::string content;
        if(!read_file(path, &content)) {
            reply(response, "there is no " + name + " yet: start an installation first");
            // After reply(), which sets 409 for any problem.
            response.status = 404;
            return;
        }
        response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        response.set_content(content, name.size() > 4 && name.substr(name.size() - 4) == ".png" ? "image/png"
                                                                                            : "application/octet-stream");
    }

    // Serves the two images or one of the four pictures; other names end in 404. The images are
    // written out by the session first, while a picture is drawn from the latest display contents
    // at the time of the request.
    void download(const std::string& name, httplib::Response& response) {
        const ServeFolder& folder = session_.folder();
        if(name == "card.img" || name == "flash.bin") {
            // Must come before the file is read. If writing fails the page gets the problem and
            // not whatever file is lying there.
            if(std::string problem = session_.write_images(); !problem.empty()) return reply(response, problem);
            return send_file(name == "card.img" ? folder.card() : folder.flash(), name, response);
        }
        using Draw = png_file::Image (*)(const uint8_t*);
        // The flag chooses the display whose bytes are drawn, true for the front; the function
        // does the drawing. The two must agree, as front and back contents differ in layout.
        static const std::map<std::string, std::pair<bool, Draw>> kPictures = {
            {"front.png", {true, display_pictures::front_scaled}},
            {"front-1x.png", {true, display_pictures::front_exact}},
            {"back.png", {false, display_pictures::back_scaled}},
            {"back-1x.png", {false, display_pictures::back_exact}},
        };
        auto picture = kPictures.find(name);
        if(picture == kPictures.end()) {
            reply(response, "no such download: " + name);
            response.status = 404;
            return;
        }
        std::vector<uint8_t> front, back;
        if(!session_.pictures(&front, &back)) {
            reply(response, "the displays have shown nothing yet");
            response.status = 404;
            return;
        }
        const png_file::Image image = picture->second.second(picture->second.first ? front.data() : back.data());
        // This error is not looked at: if the folder could not be made, writing the picture below
        // fails and reports it.
        std::error_code error;
        std::filesystem::create_directories(folder.pictures(), error);
        std::string problem;
        const std::string path = folder.pictures() + "/" + name;
        if(!png_file::write(path, image, &problem)) return reply(response, problem);
        // The picture is sent from the file just written, so the run's folder keeps the last one
        // downloaded under each name.
        send_file(path, name, response);
    }

    // Has the images written out first, as download() does, so that the folder is up to date
    // before it is searched.
    void download_module(const std::string& name, httplib::Response& response) {
        if(std::string problem = session_.write_images(); !problem.empty()) return reply(response, problem);
        // Only a name that is an entry of the module's folder reaches the file system.
        std::error_code error;
        for(const auto& entry : std::filesystem::directory_iterator(session_.folder().module(), error)) {
            // The requested name is only compared with the entries and never joined to a path.
            // Subfolders do not count and end in the 404 below.
            if(entry.path().filename() == name && entry.is_regular_file()) {
                return send_file(entry.path().string(), name, response);
            }
        }
        reply(response, "the module holds no image " + name);
        response.status = 404;
    }

    const ServeOptions options_;
    ServeSession session_;
    const std::string token_;
    // Declared last and so destroyed first: its handlers use the session and the options through
    // `this`.
    httplib::Server http_;
};

// Prepares what the session needs, the run folder and the path of this program, and then serves
// until the server stops. The return value becomes the process's exit status.
int serve_main(const ServeOptions& options) {
    std::error_code error;
    // A folder that already exists is no error, so a run folder can be used again.
    std::filesystem::create_directories(options.out_dir, error);
    if(error) {
        fprintf(stderr, "runner serve: cannot make the run folder %s: %s\n", options.out_dir.c_str(),
                error.message().c_str());
        return 3;
    }
    // The link leads to the running executable whatever the working directory or the way it was
    // called. The session gets this path because the device process is the same program, run as
    // `runner serve-device`.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if(error) {
        fprintf(stderr, "runner serve: cannot find the runner's own program: %s\n", error.message().c_str());
        return 3;
    }
    Server server(options, self);
    return server.serve();
}

}  // namespace

// Only registers the subcommand; the server runs from the callback during parsing.
void serve_command(CLI::App& runner, int* exit_code) {
    // Shared with the callback, because CLI11 writes into these fields while parsing, after this
    // function has returned.
    auto options = std::make_shared<ServeOptions>();
    CLI::App* serve = runner.add_subcommand("serve", "the device in a browser page on 127.0.0.1");
    serve->add_option("--port", options->port, "port on 127.0.0.1 (0: any free one)")->capture_default_str();
    serve->add_option("--card", options->card_path, "card image the page starts from (copied into the run folder)");
    serve->add_option("--flash", options->flash_path, "flash image to start with (copied; erased when not given)");
    serve->add_option("--module", options->module_dir, "folder for the module's images (default: in the run folder)");
    serve->add_option("--out", options->out_dir, "the run's folder: images, module images, pictures")
        ->capture_default_str();
    serve->footer("Exit status: 0 the server stopped, 3 bad arguments or the port is taken.");
    // main() boots the device itself while the exit code is still negative, so serve_main must
    // return 0 or more.
    serve->callback([options, exit_code] { *exit_code = serve_main(*options); });
}

}  // namespace runner
