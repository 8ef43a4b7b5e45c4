// kelvane-edit: the terminal sync editor. It serves one demo at a time on
// 127.0.0.1, keeps the tracks the demo asks for in the same .track files the
// runner uses (in the working directory), and edits them live.
#include <poll.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "editorLink.h"
#include "keyboard.h"
#include "messages.h"
#include "outputCapture.h"
#include "screen.h"
#include "session.h"
#include "trackStore.h"

namespace {
constexpr uint16_t DEFAULT_PORT = 1338;
constexpr const char* DEFAULT_BASE = "sync";
// Bounds how late the link's time limits and the screen's status can be.
constexpr int WAIT_MS = 100;

constexpr const char* USAGE = "usage: kelvane-edit [--port N] [--base NAME]\n"
                              "  --port N     listen on 127.0.0.1:N (default 1338, 0 picks a free port)\n"
                              "  --base NAME  track files are NAME_<track>.track (default sync)\n"
                              "  --help       show this help and exit\n"
                              "  --version    show the version and exit";

struct Options {
    uint16_t port = DEFAULT_PORT;
    std::string base = DEFAULT_BASE;
    bool answered = false; // --help or --version printed its answer: nothing else to do
};

bool parsePort(const char* text, uint16_t& port)
{
    const char* end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, port);
    return *text != '\0' && stop == end && error == std::errc();
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        bool hasValue = i + 1 < argc;
        if (argument == "--port" && hasValue) {
            if (!parsePort(argv[++i], options.port)) {
                std::cerr << "kelvane-edit: not a port number: " << argv[i] << std::endl;
                return false;
            }
        } else if (argument == "--base" && hasValue) {
            options.base = argv[++i];
        } else if (argument == "--help") {
            std::cout << "kelvane-edit: the terminal sync editor of Kelvane demos\n" << USAGE << std::endl;
            options.answered = true;
            return true;
        } else if (argument == "--version") {
            std::cout << "kelvane-edit " KELVANE_VERSION << std::endl;
            options.answered = true;
            return true;
        } else {
            std::cerr << USAGE << std::endl;
            return false;
        }
    }
    return true;
}

void run(Screen& screen, EditorLink& link, Session& session, Keyboard& keyboard, OutputCapture& capture,
         const Messages& messages)
{
    for (bool running = true; running;) {
        std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
        link.addPollFds(fds);
        if (capture.ok())
            fds.push_back({capture.fd(), POLLIN, 0});
        poll(fds.data(), fds.size(), WAIT_MS);
        // The terminal is gone: nobody is left to answer or to see the screen.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            return;

        session.handle(link.service());
        capture.drain();
        while (running) {
            std::optional<int> key = screen.readKey();
            if (!key)
                break;
            running = keyboard.handle(*key, screen.pageRows());
        }
        screen.draw({session, messages.latest(), keyboard.prompt(), link.port()});
    }
}
}

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options))
        return 1;
    if (options.answered)
        return 0;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::cerr << "kelvane-edit: needs a terminal" << std::endl;
        return 1;
    }

    Messages messages;
    TrackStore store(options.base, messages);
    EditorLink link(messages);
    if (!store.ok() || !link.listen(options.port)) {
        std::cerr << "kelvane-edit: " << messages.latest() << std::endl;
        return 1;
    }
    Screen screen(STDOUT_FILENO);
    if (!screen.ok()) {
        std::cerr << "kelvane-edit: cannot start the terminal screen (is TERM set?)" << std::endl;
        return 1;
    }
    OutputCapture capture(messages);
    Session session(store, link, messages);
    Keyboard keyboard(session, messages);
    messages.report("listening on 127.0.0.1:" + std::to_string(link.port()) + "; start the demo in this folder");

    run(screen, link, session, keyboard, capture, messages);
    return 0;
}
