// The door's side of the node console: a Unix-domain socket on which
// `tavlen --attach N` watches the local screen and types sysop keys, and
// `tavlen --who` asks what the call is doing.
//
// The hub wraps the terminal console and keyboard and is itself the
// platform's console and keyboard. It never blocks: its sockets sit in one
// epoll set whose descriptor is the keyboard's input descriptor, so the
// clock's waits wake for a new console, a key or a console that can take
// output again, and every look at the keyboard serves them. Each packet to
// a console goes out whole or not at all (SOCK_SEQPACKET, non-blocking): a
// console that cannot take a frame is marked behind, and when it can take
// output again it gets the whole screen. No queue grows for a slow console.
#include "kit/platform/posix_console.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "kit/io/calls.h"
#include "kit/io/fd.h"
#include "kit/io/syscalls.h"
#include "kit/platform/console_protocol.h"
#include "kit/platform/sysop_lines.h"
#include "kit/screen/key_decoder.h"
#include "kit/screen/local_screen.h"
#include "kit/screen/renderer.h"

namespace dk::platform::posix {

namespace {

namespace proto = dk::platform::console;
using io::sys;

constexpr int escape_timeout_ms = 50;
constexpr std::size_t most_consoles = 8;          // attached and greeting
constexpr std::int64_t greeting_patience_ms = 5000;
constexpr int accepts_per_pass = 16;
constexpr int packets_per_pass = 16;
constexpr std::size_t most_queued_keys = 64;       // per console
constexpr std::int64_t refusal_report_interval_ms = 10000;
// How long the socket is not listened to after an accept failed for want
// of descriptors or memory: the connection waits in the backlog meanwhile.
constexpr std::int64_t accept_pause_ms = 1000;
constexpr std::uint64_t listen_id = 0;
constexpr std::uint64_t terminal_id = 1;
constexpr std::uint64_t no_source = ~std::uint64_t{0};
constexpr std::uint64_t gone_source = no_source - 1;  // a console that has left

// Changes to the calendar do not move this clock, so the timeouts hold. Its coarse reading may lag
// by a kernel tick, which is little beside the limits used here.
std::int64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

enum class SendResult { sent, behind, failed };

SendResult send_packet(int fd, proto::Kind kind, std::string_view payload, int pass_fd = -1) {
    const std::string packet = proto::encode(kind, payload);
    iovec iov{const_cast<char*>(packet.data()), packet.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (pass_fd >= 0) {
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
    }
    for (;;) {
        if (sys().sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return SendResult::sent;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return SendResult::behind;
        return SendResult::failed;
    }
}

// Tells a console why it is not served, then closes. What it sent that
// was not read yet (its greeting) is read first: closing over unread bytes
// would reset the connection, and the console would lose the refusal.
void refuse_and_close(io::Fd fd, std::string_view why) {
    send_packet(fd.get(), proto::Kind::refused, why);
    char buf[512];
    for (int i = 0; i < 4 && io::recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT).moved(); ++i) {
    }
}

struct Client {
    io::Fd fd;
    std::uint64_t id = 0;
    bool attached = false;
    bool behind = false;            // a frame did not fit: the whole screen once it can take more
    bool watching_output = false;   // EPOLLOUT is asked for
    bool dead = false;
    std::int64_t connected_ms = 0;
    std::uint64_t drawn_version = 0;
    bool drawn = false;
    screen::Renderer renderer;
    screen::KeyDecoder decoder{escape_timeout_ms};
    std::int64_t last_byte_ms = 0;
    std::deque<std::uint16_t> keys;
    std::unique_ptr<SysopLineWriter> notices;  // once attached
};

class ConsoleHub {
public:
    ConsoleHub(std::unique_ptr<Console> terminal, std::unique_ptr<Keyboard> keyboard)
        : terminal_(std::move(terminal)), keyboard_(std::move(keyboard)) {}
    ~ConsoleHub() { close_all(); }

    bool offer(const std::string& dir, const std::string& tag, int node);

    // --- as the console ------------------------------------------------
    bool present() const { return terminal_->present() || attached_count() > 0; }
    void draw(const screen::LocalScreen& screen) {
        terminal_->draw(screen);
        for (auto& c : clients_) draw_client(*c, screen);
        sweep();
    }
    // A console that cannot take a notice at once loses it, and is told how
    // many it lost with the next one it takes.
    void report(std::string_view text) {
        terminal_->report(text);
        for (auto& c : clients_) {
            if (!c->attached || c->dead) continue;
            c->notices->write(text);
            if (c->notices->broken()) drop(*c);
        }
        sweep();
    }
    void suspend() { terminal_->suspend(); }
    void resume() {
        terminal_->resume();
        // A child may have drawn on a console's terminal (the shell did).
        for (auto& c : clients_) {
            c->renderer.invalidate();
            c->drawn = false;
        }
    }
    void restore() {
        terminal_->restore();
        close_all();
    }
    void set_status(const NodeStatus& status) { status_ = status; }
    void withdraw() { close_all(); }

    // --- as the keyboard -----------------------------------------------
    bool key_waiting() {
        pump(false);
        if (keyboard_->key_waiting() || !left_keys_.empty()) return true;
        for (auto& c : clients_)
            if (!c->keys.empty()) return true;
        return false;
    }
    std::uint16_t read_key() {
        pump(false);
        if (keyboard_->key_waiting()) {
            last_source_ = terminal_id;
            return keyboard_->read_key();
        }
        if (!left_keys_.empty()) {
            const std::uint16_t key = left_keys_.front();
            left_keys_.pop_front();
            last_source_ = gone_source;
            return key;
        }
        for (auto& c : clients_) {
            if (c->keys.empty()) continue;
            const std::uint16_t key = c->keys.front();
            c->keys.pop_front();
            last_source_ = c->id;
            return key;
        }
        return 0;
    }
    int input_descriptor() const { return epoll_fd_ ? epoll_fd_.get() : keyboard_->input_descriptor(); }
    int pending_key_ms() const {
        int wait = keyboard_->pending_key_ms();
        const std::int64_t now = monotonic_ms();
        for (const auto& c : clients_) {
            if (!c->decoder.pending()) continue;
            std::int64_t left = escape_timeout_ms - (now - c->last_byte_ms);
            const int ms = left < 1 ? 1 : static_cast<int>(left);
            if (wait < 0 || ms < wait) wait = ms;
        }
        // A socket let be after a failed accept is listened to again in time.
        if (listen_again_ms_ >= 0) {
            const std::int64_t left = listen_again_ms_ - now;
            const int ms = left < 1 ? 1 : static_cast<int>(left);
            if (wait < 0 || ms < wait) wait = ms;
        }
        // A console still to greet is looked at again when its time is up.
        for (const auto& c : clients_) {
            if (c->attached) continue;
            std::int64_t left = greeting_patience_ms - (now - c->connected_ms);
            const int ms = left < 1 ? 1 : static_cast<int>(left);
            if (wait < 0 || ms < wait) wait = ms;
        }
        return wait;
    }
    bool console_left() {
        const bool left = console_left_;
        console_left_ = false;
        return left;
    }

    // --- for the child runner ------------------------------------------
    int descriptor() const { return epoll_fd_.get(); }
    void serve_during_child() { pump(true); }
    int shell_terminal();

private:
    std::size_t attached_count() const {
        std::size_t n = 0;
        for (const auto& c : clients_) n += c->attached && !c->dead;
        return n;
    }
    void pump(bool child_running);
    void watch_terminal_keyboard(bool on);
    void accept_consoles(bool child_running);
    void refuse(io::Fd fd, long uid, std::string_view why);
    void pause_listening();
    void resume_listening();
    void read_console(Client& c, bool child_running);
    void greet(Client& c, const proto::Message& m, bool child_running);
    void draw_client(Client& c, const screen::LocalScreen& screen);
    void watch_output(Client& c, bool on);
    void drop(Client& c);
    void sweep();
    void close_all();
    Client* find(std::uint64_t id) {
        for (auto& c : clients_)
            if (c->id == id && !c->dead) return c.get();
        return nullptr;
    }

    std::unique_ptr<Console> terminal_;
    std::unique_ptr<Keyboard> keyboard_;
    int node_ = 0;
    std::string socket_path_;
    io::Fd lock_fd_;
    io::Fd listen_fd_;
    io::Fd epoll_fd_;
    std::int64_t listen_again_ms_ = -1;  // while the socket is not listened to
    int watched_terminal_fd_ = -1;
    std::vector<std::unique_ptr<Client>> clients_;
    std::deque<std::uint16_t> left_keys_;  // typed by consoles that have left since
    std::uint64_t next_id_ = 2;
    std::uint64_t last_source_ = no_source;
    bool console_left_ = false;
    NodeStatus status_;
    // Starts one interval in the past, so the first refusal is reported even when the clock reads
    // 0.
    std::int64_t last_refusal_report_ms_ = -refusal_report_interval_ms;
    int unreported_refusals_ = 0;
};

// Not an owner. It lets the free functions below reach the hub, and HubKeyboard's destructor
// clears it.
ConsoleHub* active_hub = nullptr;

bool ConsoleHub::offer(const std::string& dir, const std::string& tag, int node) {
    node_ = node;
    const std::string prefix = "Node " + std::to_string(node) + ": no console socket: ";
    if (std::string why = check_runtime_dir(dir, true); !why.empty()) {
        terminal_->report(prefix + why + "\n");
        return false;
    }
    const std::string path = proto::socket_path(dir, tag, node);
    if (!proto::fits_socket_address(path)) {
        terminal_->report(prefix + too_long_text(path) + "\n");
        return false;
    }
    // The lock says who owns the node's socket: the kernel lets it go with
    // a door that was killed, so a socket found without it is stale.
    const std::string lock = proto::lock_path(dir, tag, node);
    lock_fd_.reset(sys().open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock_fd_) {
        terminal_->report(prefix + "cannot open " + lock + ": " + std::strerror(errno) + "\n");
        return false;
    }
    if (sys().flock(lock_fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        terminal_->report("Node " + std::to_string(node) + ": another door on this node has the console at " +
                          path + "; this one goes on without a console\n");
        lock_fd_.reset();
        return false;
    }
    struct stat st{};
    const bool there = sys().lstat(path.c_str(), &st) == 0;
    if (there && !S_ISSOCK(st.st_mode)) {
        terminal_->report(prefix + path + " is there and is not a socket; it is left alone\n");
        return false;
    }
    if (there) sys().unlink(path.c_str());  // stale: its door is gone

    listen_fd_.reset(sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const mode_t old_mask = sys().umask(0177);
    const bool bound = listen_fd_ &&
                       sys().bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int bind_errno = errno;
    sys().umask(old_mask);
    if (!bound || sys().chmod(path.c_str(), 0600) != 0 || sys().listen(listen_fd_.get(), 16) != 0) {
        terminal_->report(prefix + "cannot listen on " + path + ": " + std::strerror(bound ? errno : bind_errno) +
                          "\n");
        if (bound) sys().unlink(path.c_str());
        listen_fd_.reset();
        return false;
    }
    socket_path_ = path;
    epoll_fd_.reset(sys().epoll_create1(EPOLL_CLOEXEC));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = listen_id;
    if (!epoll_fd_ || sys().epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, listen_fd_.get(), &ev) != 0) {
        terminal_->report(prefix + "cannot watch " + path + ": " + std::strerror(errno) + "\n");
        close_all();
        return false;
    }
    watch_terminal_keyboard(true);
    return true;
}

// The terminal keyboard's descriptor sits in the set while it can still
// bring keys; at its end it leaves, or every wait would wake at once, and
// so it does while a child owns the terminal.
void ConsoleHub::watch_terminal_keyboard(bool on) {
    const int fd = on ? keyboard_->input_descriptor() : -1;
    if (fd == watched_terminal_fd_) return;
    if (watched_terminal_fd_ >= 0) sys().epoll_ctl(epoll_fd_.get(), EPOLL_CTL_DEL, watched_terminal_fd_, nullptr);
    watched_terminal_fd_ = -1;
    if (fd < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = terminal_id;
    if (sys().epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, fd, &ev) == 0) watched_terminal_fd_ = fd;
}

void ConsoleHub::pump(bool child_running) {
    if (!epoll_fd_) return;
    watch_terminal_keyboard(!child_running);
    if (listen_again_ms_ >= 0 && monotonic_ms() >= listen_again_ms_) resume_listening();
    epoll_event events[16];
    const int n = sys().epoll_wait(epoll_fd_.get(), events, 16, 0);
    for (int i = 0; i < n; ++i) {
        const std::uint64_t id = events[i].data.u64;
        if (id == listen_id) {
            accept_consoles(child_running);
            continue;
        }
        if (id == terminal_id) continue;  // the terminal keyboard reads its own
        Client* c = find(id);
        if (c == nullptr) continue;
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) read_console(*c, child_running);
        if (!c->dead && (events[i].events & EPOLLOUT)) {
            // It can take output again: the whole screen at the next draw.
            watch_output(*c, false);
            c->behind = false;
            c->renderer.invalidate();
            c->drawn = false;
            if (!child_running) draw_client(*c, screen::local_screen());
        }
    }
    const std::int64_t now = monotonic_ms();
    for (auto& c : clients_) {
        if (c->dead) continue;
        if (!c->attached && now - c->connected_ms >= greeting_patience_ms) {
            send_packet(c->fd.get(), proto::Kind::refused, "No greeting within 5 seconds.");
            drop(*c);
            continue;
        }
        if (c->decoder.pending()) c->decoder.elapsed(static_cast<int>(std::min<std::int64_t>(now - c->last_byte_ms, 1000000)));
        std::uint16_t key = 0;
        while (c->decoder.next(key))
            if (!child_running && c->keys.size() < most_queued_keys) c->keys.push_back(key);
    }
    sweep();
}

void ConsoleHub::accept_consoles(bool child_running) {
    for (int i = 0; i < accepts_per_pass; ++i) {
        io::Fd fd(sys().accept(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory, the connection stays in the
            // backlog and the socket reads as ready on every look: it is
            // let be for a while, and the console is taken then.
            if (errno != EAGAIN && errno != EWOULDBLOCK) pause_listening();
            return;
        }
        const long uid = peer_uid(fd.get());
        if (!peer_allowed(uid)) {
            refuse(std::move(fd), uid, "Only the door's own user and root may attach.");
            continue;
        }
        if (clients_.size() >= most_consoles) {
            refuse_and_close(std::move(fd), "Node " + std::to_string(node_) + " has " +
                                                std::to_string(most_consoles) + " consoles already.");
            continue;
        }
        auto c = std::make_unique<Client>();
        c->id = next_id_++;
        c->connected_ms = monotonic_ms();
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = c->id;
        if (sys().epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) continue;
        c->fd = std::move(fd);
        clients_.push_back(std::move(c));
        // A console that greeted at once is served at once.
        read_console(*clients_.back(), child_running);
    }
}

void ConsoleHub::pause_listening() {
    if (listen_again_ms_ >= 0) return;
    if (sys().epoll_ctl(epoll_fd_.get(), EPOLL_CTL_DEL, listen_fd_.get(), nullptr) == 0)
        listen_again_ms_ = monotonic_ms() + accept_pause_ms;
}

void ConsoleHub::resume_listening() {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = listen_id;
    if (sys().epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, listen_fd_.get(), &ev) == 0) listen_again_ms_ = -1;
    else listen_again_ms_ = monotonic_ms() + accept_pause_ms;
}

// A refused peer hears why and the sysop is told, at most once in ten
// seconds however many come: a flood of them writes no flood of lines.
void ConsoleHub::refuse(io::Fd fd, long uid, std::string_view why) {
    refuse_and_close(std::move(fd), why);
    ++unreported_refusals_;
    const std::int64_t now = monotonic_ms();
    if (now - last_refusal_report_ms_ < refusal_report_interval_ms) return;
    std::string line = "Node " + std::to_string(node_) + ": console connection from uid " +
                       (uid < 0 ? std::string("unknown") : std::to_string(uid)) + " refused";
    if (unreported_refusals_ > 1) line += " (" + std::to_string(unreported_refusals_) + " refusals)";
    terminal_->report(line + "\n");
    unreported_refusals_ = 0;
    last_refusal_report_ms_ = now;
}

void ConsoleHub::read_console(Client& c, bool child_running) {
    char buf[4096];
    for (int i = 0; i < packets_per_pass && !c.dead; ++i) {
        const io::IoResult got = io::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (got.would_block()) return;
        if (!got.moved()) {
            drop(c);
            return;
        }
        const auto m = proto::decode(std::string_view(buf, got.count), true);
        if (!c.attached) {
            greet(c, m ? *m : proto::Message{proto::Kind::keys, {}}, child_running);
            continue;
        }
        if (!m || m->kind != proto::Kind::keys) continue;  // garbage from a console: dropped
        for (char b : m->payload) c.decoder.feed(static_cast<std::uint8_t>(b));
        c.last_byte_ms = monotonic_ms();
        std::uint16_t key = 0;
        while (c.decoder.next(key))
            if (!child_running && c.keys.size() < most_queued_keys) c.keys.push_back(key);
    }
}

void ConsoleHub::greet(Client& c, const proto::Message& m, bool child_running) {
    if (m.kind != proto::Kind::attach && m.kind != proto::Kind::who) {
        send_packet(c.fd.get(), proto::Kind::refused, "This is a Tavlen node console; it did not understand that.");
        drop(c);
        return;
    }
    if (m.payload != proto::protocol_version) {
        send_packet(c.fd.get(), proto::Kind::refused,
                    "This door speaks console protocol " + std::string(proto::protocol_version) + ", not " +
                        std::string(m.payload.substr(0, 16)) + ".");
        drop(c);
        return;
    }
    if (m.kind == proto::Kind::who) {
        send_packet(c.fd.get(), proto::Kind::status, proto::encode_status(status_, static_cast<std::int64_t>(::time(nullptr))));
        drop(c);
        return;
    }
    c.attached = true;
    const int fd = c.fd.get();
    c.notices = std::make_unique<SysopLineWriter>([fd](const char* data, std::size_t n) -> long {
        switch (send_packet(fd, proto::Kind::notice, std::string_view(data, n))) {
        case SendResult::sent: return static_cast<long>(n);
        case SendResult::behind: return 0;
        case SendResult::failed: break;
        }
        return -1;
    });
    if (!child_running) draw_client(c, screen::local_screen());
}

void ConsoleHub::draw_client(Client& c, const screen::LocalScreen& screen) {
    if (!c.attached || c.dead || c.behind) return;
    if (c.drawn && c.drawn_version == screen.version()) return;
    const std::string frame = c.renderer.frame(screen);
    switch (send_packet(c.fd.get(), proto::Kind::screen, frame)) {
    case SendResult::sent:
        c.drawn = true;
        c.drawn_version = screen.version();
        break;
    case SendResult::behind:
        c.behind = true;
        c.renderer.invalidate();
        c.drawn = false;
        watch_output(c, true);
        break;
    case SendResult::failed:
        drop(c);
        break;
    }
}

void ConsoleHub::watch_output(Client& c, bool on) {
    if (c.watching_output == on) return;
    epoll_event ev{};
    ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
    ev.data.u64 = c.id;
    if (sys().epoll_ctl(epoll_fd_.get(), EPOLL_CTL_MOD, c.fd.get(), &ev) == 0) c.watching_output = on;
}

void ConsoleHub::drop(Client& c) {
    if (c.dead) return;
    c.dead = true;
    if (c.id == last_source_) {
        console_left_ = true;
        last_source_ = no_source;
    }
    if (epoll_fd_) sys().epoll_ctl(epoll_fd_.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
    c.fd.reset();
    // Keys it typed before it left still count (a minute key, then detach).
    for (std::uint16_t key : c.keys)
        if (left_keys_.size() < most_queued_keys) left_keys_.push_back(key);
    c.keys.clear();
}

void ConsoleHub::sweep() {
    std::erase_if(clients_, [](const std::unique_ptr<Client>& c) { return c->dead; });
}

void ConsoleHub::close_all() {
    for (auto& c : clients_) drop(*c);
    clients_.clear();
    if (listen_fd_) {
        listen_fd_.reset();
        sys().unlink(socket_path_.c_str());
    }
    listen_again_ms_ = -1;
    epoll_fd_.reset();
    watched_terminal_fd_ = -1;
    lock_fd_.reset();
}

int ConsoleHub::shell_terminal() {
    if (last_source_ == no_source || last_source_ == terminal_id) return -1;
    Client* c = find(last_source_);
    if (c == nullptr || !c->attached) return no_shell_terminal;
    const io::Fd master(sys().posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return no_shell_terminal;
    char name[128];
    io::Fd slave;
    if (sys().grantpt(master.get()) == 0 && sys().unlockpt(master.get()) == 0 &&
        sys().ptsname_r(master.get(), name, sizeof name) == 0)
        slave.reset(sys().open(name, O_RDWR | O_NOCTTY | O_CLOEXEC, 0));
    if (!slave) return no_shell_terminal;
    winsize size{};
    size.ws_row = screen::screen_height;
    size.ws_col = screen::screen_width;
    sys().ioctl(master.get(), TIOCSWINSZ, &size);
    if (send_packet(c->fd.get(), proto::Kind::shell, {}, master.get()) != SendResult::sent) return no_shell_terminal;
    return slave.release();
}

class HubConsole : public Console {
public:
    explicit HubConsole(std::shared_ptr<ConsoleHub> hub) : hub_(std::move(hub)) {}
    bool present() const override { return hub_->present(); }
    void draw(const screen::LocalScreen& screen) override { hub_->draw(screen); }
    void report(std::string_view text) override { hub_->report(text); }
    void suspend() override { hub_->suspend(); }
    void resume() override { hub_->resume(); }
    void restore() override { hub_->restore(); }
    void set_status(const NodeStatus& status) override { hub_->set_status(status); }

private:
    std::shared_ptr<ConsoleHub> hub_;
};

class HubKeyboard : public Keyboard {
public:
    explicit HubKeyboard(std::shared_ptr<ConsoleHub> hub) : hub_(std::move(hub)) {}
    ~HubKeyboard() override {
        // Cleared only if it still points to this hub, as a later offer may have put another in
        // its place.
        if (active_hub == hub_.get()) active_hub = nullptr;
    }
    bool key_waiting() override { return hub_->key_waiting(); }
    std::uint16_t read_key() override { return hub_->read_key(); }
    int input_descriptor() const override { return hub_->input_descriptor(); }
    int pending_key_ms() const override { return hub_->pending_key_ms(); }
    bool console_left() override { return hub_->console_left(); }

private:
    std::shared_ptr<ConsoleHub> hub_;
};

}  // namespace

std::string check_runtime_dir(const std::string& dir, bool create) {
    const uid_t me = sys().geteuid();
    struct stat st{};
    if (sys().lstat(dir.c_str(), &st) != 0) {
        if (!create || errno != ENOENT) return "cannot use " + dir + ": " + std::strerror(errno);
        if (sys().mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return "cannot make the directory " + dir + ": " + std::strerror(errno);
        if (sys().lstat(dir.c_str(), &st) != 0) return "cannot use " + dir + ": " + std::strerror(errno);
    }
    // A link is followed only when this user (or root) made it.
    if (S_ISLNK(st.st_mode)) {
        if (st.st_uid != me && st.st_uid != 0)
            return dir + " is a link of uid " + std::to_string(st.st_uid) + "'s, not this user's";
        if (sys().stat(dir.c_str(), &st) != 0) return "cannot use " + dir + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
    // Root may watch any user's doors; a door uses only its own directory.
    if (st.st_uid != me && (create || me != 0))
        return dir + " belongs to uid " + std::to_string(st.st_uid) + ", not to this user (uid " +
               std::to_string(me) + ")";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return dir + " may be written by other users (mode " + mode + "); it must be 0700";
    }
    return {};
}

std::string too_long_text(const std::string& path) {
    // On Linux the field holds 108 bytes, one of them for the closing zero, so the message says
    // 107.
    return "the path " + path + " is too long for a socket (at most " +
           std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " characters); set RuntimeDir to a shorter directory";
}

long peer_uid(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (sys().getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return -1;
    return static_cast<long>(cred.uid);
}

bool peer_allowed(long uid) { return uid >= 0 && (uid == static_cast<long>(sys().geteuid()) || uid == 0); }

std::string installation_tag_of(const std::string& dir) {
    char* real = sys().realpath(dir.c_str(), nullptr);
    const std::string tag = proto::installation_tag(real != nullptr ? real : dir.c_str());
    std::free(real);
    return tag;
}

ConsolePieces offer_node_console(std::unique_ptr<Console> terminal, std::unique_ptr<Keyboard> keyboard,
                                 const std::string& runtime_dir_setting, const std::string& installation_dir,
                                 int node) {
    const std::string dir = proto::runtime_dir(runtime_dir_setting, std::getenv("XDG_RUNTIME_DIR"),
                                               static_cast<unsigned>(sys().geteuid()));
    auto hub = std::make_shared<ConsoleHub>(std::move(terminal), std::move(keyboard));
    hub->offer(dir, installation_tag_of(installation_dir), node);
    active_hub = hub.get();
    return {std::make_unique<HubConsole>(hub), std::make_unique<HubKeyboard>(hub)};
}

// Closes the sockets and frees the node, while the hub goes on serving the terminal.
void withdraw_node_console() {
    if (active_hub != nullptr) active_hub->withdraw();
}

// -1 means there is nothing to watch, either because no hub exists or because it has no socket.
int console_descriptor() { return active_hub != nullptr ? active_hub->descriptor() : -1; }

void serve_consoles_during_child() {
    if (active_hub != nullptr) active_hub->serve_during_child();
}

int shell_terminal_for_console() { return active_hub != nullptr ? active_hub->shell_terminal() : -1; }

}  // namespace dk::platform::posix
