/*
 * Serves the web display over cpp-httplib and bounds what any client can hold: a fixed pool of
 * workers with no queue, per-address counts of connections and of event streams, a deadline and
 * size limit for the request head, and a small body cap. The accepting thread hands each socket to
 * Warteschlange, and process_and_close_socket reads the head through Strom, lets the library route
 * it and closes the socket itself. A looker thread renders each new picture once into a shared
 * Nachricht and wakes the event streams, which copy it out under the same mutex.
 */
#include "anzeige/schaufenster.hpp"

#include "anzeige/seite.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tolven::anzeige {

namespace {

using Zeitpunkt = std::chrono::steady_clock::time_point;

// Set while the accepting thread hands a connection over that no worker is free for: it is
// then answered at once with 503 instead of waiting in a queue.
thread_local bool abweisen_jetzt = false;
// The connection that this worker thread is serving (an event stream looks whether its
// reader has gone).
thread_local int aktueller_sockel = -1;

// Milliseconds left until frist for poll, clamped to 0..60000. A deadline already past gives 0, so
// poll only looks and returns at once. A deadline 2.5 s away gives 2500.
int rest_ms(Zeitpunkt frist) {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        frist - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(rest.count(), 0, 60'000));
}

Zeitpunkt nach(double s) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(s));
}

// A short answer that never blocks: what does not fit into the socket's buffer is dropped.
void kurz_antworten(int sock, int status, std::string_view grund) {
    // Retry-After asks the client to wait 5 seconds. Sending without blocking keeps the accepting
    // thread or worker from hanging on a client that does not read.
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(grund) +
                       "\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 5\r\n\r\n";
    (void)::send(sock, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

// ASCII comparison that ignores case, used for header and host names. Strings of different lengths
// are never equal.
bool gleich_ohne_fall(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Polls with a zero timeout, so it never waits. It reports true once the peer has shut its side or
// the socket is in error. A negative socket means no connection is being served here.
bool leser_weg(int sock) {
    if (sock < 0) return false;
    pollfd p{sock, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// gegenueber picks the peer's address over our own. On failure, or for a family other than IPv4
// and IPv6, ip is empty and port is 0.
void adresse_von(int sock, bool gegenueber, std::string& ip, int& port) {
    sockaddr_storage a{};
    socklen_t laenge = sizeof a;
    const int r = gegenueber ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&a), &laenge)
                             : ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &laenge);
    ip.clear();
    port = 0;
    if (r != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// One connection as the HTTP library reads and writes it. The request head is read here
// first, whole, within its time and size; the library then parses it from the buffer. The
// library's own reading bounds each line but neither the number of lines nor the time.
class Strom : public httplib::Stream {
public:
    enum class Kopf { da, zu_gross, zu_langsam, zu };

    // The one deadline is set at construction and covers reading both the head and the body.
    Strom(int sock, const WebEinstellungen& e)
        : sock_(sock), einst_(e), frist_(nach(e.kopf_frist_s)) {}

    // Reads until the head's empty line, the size limit, the deadline, or an error or close.
    // geprueft persists across reads, so each byte is scanned once. The scan stops one byte short
    // of the end, because a final '\r' may still be waiting for its '\n'.
    Kopf kopf_lesen() {
        std::size_t zeilen = 0;
        std::size_t geprueft = 0;
        char stueck[2048];
        for (;;) {
            // Count line ends in what came; the head ends at the first empty line.
            for (; geprueft + 1 < puffer_.size(); ++geprueft) {
                if (puffer_[geprueft] != '\r' || puffer_[geprueft + 1] != '\n') continue;
                // An empty line is a CRLF directly after another CRLF. A head that begins with
                // CRLF at position 0 counts that as a line instead.
                if (geprueft >= 2 && puffer_[geprueft - 2] == '\r' &&
                    puffer_[geprueft - 1] == '\n') {
                    ohne_bereiche(geprueft + 2);
                    return Kopf::da;
                }
                // The limit allows the request line plus kopfzeilen_max header lines before the
                // empty line.
                if (++zeilen > einst_.kopfzeilen_max + 1) return Kopf::zu_gross;
            }
            // Checked before waiting again, so a head that fills the limit without ending is
            // refused instead of read further.
            if (puffer_.size() >= einst_.kopf_max_byte) return Kopf::zu_gross;
            pollfd p{sock_, POLLIN, 0};
            const int r = ::poll(&p, 1, rest_ms(frist_));
            if (r == 0) return Kopf::zu_langsam;
            if (r < 0) {
                if (errno == EINTR) continue;
                return Kopf::zu;
            }
            // Reads no more than the limit still allows, so puffer_ never grows past
            // kopf_max_byte.
            const std::size_t platz =
                std::min(sizeof stueck, einst_.kopf_max_byte - puffer_.size());
            const ssize_t n = ::recv(sock_, stueck, platz, MSG_DONTWAIT);
            // The peer closed before the head was complete.
            if (n == 0) return Kopf::zu;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return Kopf::zu;
            }
            puffer_.append(stueck, static_cast<std::size_t>(n));
        }
    }

    // Bytes still buffered count as readable. Otherwise it waits no later than the request's
    // deadline.
    bool is_readable() const override {
        if (pos_ < puffer_.size()) return true;
        pollfd p{sock_, POLLIN, 0};
        return ::poll(&p, 1, rest_ms(frist_)) > 0;
    }
    // Waits up to schreib_frist_s for room to write, and treats a hung-up or failed socket as not
    // writable.
    bool is_writable() const override {
        pollfd p{sock_, POLLOUT, 0};
        return ::poll(&p, 1, static_cast<int>(einst_.schreib_frist_s * 1000)) > 0 &&
               (p.revents & (POLLERR | POLLHUP)) == 0;
    }

    // Serves the buffered head first, and any body bytes that arrived with it. After that, reads
    // come straight from the socket.
    ssize_t read(char* ziel, std::size_t groesse) override {
        if (pos_ < puffer_.size()) {
            const std::size_t n = std::min(groesse, puffer_.size() - pos_);
            std::copy_n(puffer_.data() + pos_, n, ziel);
            pos_ += n;
            return static_cast<ssize_t>(n);
        }
        // After the head only a small body may follow, and only within the same time.
        if (inhalt_ >= INHALT_MAX_BYTE) return -1;
        // The total body read from the socket is capped at INHALT_MAX_BYTE. Once the cap is
        // reached, read returns -1 and the library sees an error.
        groesse = std::min(groesse, INHALT_MAX_BYTE - inhalt_);
        for (;;) {
            pollfd p{sock_, POLLIN, 0};
            const int r = ::poll(&p, 1, rest_ms(frist_));
            if (r < 0 && errno == EINTR) continue;
            // A timeout or a poll failure ends the read with -1.
            if (r <= 0) return -1;
            const ssize_t n = ::recv(sock_, ziel, groesse, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n > 0) inhalt_ += static_cast<std::size_t>(n);
            // 0 means the peer closed, and it is passed back as the library expects.
            return n;
        }
    }

    // Each wait for room is bounded by schreib_frist_s. A send that wrote only part returns that
    // count, and the library calls again for the rest.
    ssize_t write(const char* daten, std::size_t groesse) override {
        for (;;) {
            pollfd p{sock_, POLLOUT, 0};
            const int r = ::poll(&p, 1, static_cast<int>(einst_.schreib_frist_s * 1000));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return -1;
            const ssize_t n = ::send(sock_, daten, groesse, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        adresse_von(sock_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        adresse_von(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }

private:
    // Byte ranges are not served: a request for many overlapping ranges of the page would make
    // an answer thousands of times its size. Range header lines are dropped from the head, so
    // every answer is the whole, bounded resource.
    void ohne_bereiche(std::size_t kopf_ende) {
        // Rebuilt from every line of the head except Range lines, the final empty line included.
        std::string kopf;
        std::size_t anfang = 0;
        while (anfang < kopf_ende) {
            // Every line up to kopf_ende ends in CRLF, so the search always finds one before the
            // head's end.
            const std::size_t ende = puffer_.find("\r\n", anfang) + 2;
            const std::string_view zeile(puffer_.data() + anfang, ende - anfang);
            // The header name is everything before the first colon, with trailing blanks removed,
            // so "Range :" is caught too.
            std::string_view name = zeile.substr(0, zeile.find(':'));
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                name.remove_suffix(1);
            if (!gleich_ohne_fall(name, "range")) kopf.append(zeile);
            anfang = ende;
        }
        // Only the head is replaced. Body bytes that came after it stay behind it, and pos_ is
        // still 0, so read serves the filtered head from the start.
        puffer_.replace(0, kopf_ende, kopf);
    }

    int sock_;
    // Held by reference: the settings belong to the server that creates this stream and must
    // outlive it.
    const WebEinstellungen& einst_;
    Zeitpunkt frist_;
    std::string puffer_;
    std::size_t pos_ = 0;
    std::size_t inhalt_ = 0;
};

// A fixed number of workers and no waiting line: a connection that finds every worker busy
// is turned away at once.
class Warteschlange : public httplib::TaskQueue {
public:
    // Starts every worker at once. The pool never grows or shrinks.
    explicit Warteschlange(std::size_t faeden) : faeden_zahl_(faeden) {
        for (std::size_t i = 0; i < faeden; ++i) faeden_.emplace_back([this] { arbeiten(); });
    }

    void enqueue(std::function<void()> aufgabe) override {
        {
            std::lock_guard<std::mutex> lock(schloss_);
            // Busy workers plus waiting jobs below the pool size means a worker is or will soon be
            // free. So the queue never holds more jobs than there are idle workers.
            if (belegt_ + auftraege_.size() < faeden_zahl_) {
                auftraege_.push_back(std::move(aufgabe));
                wecker_.notify_one();
                return;
            }
        }
        // The task runs right here on the accepting thread. The thread_local flag tells
        // process_and_close_socket to answer 503 and return at once, instead of reading the
        // request.
        abweisen_jetzt = true;
        aufgabe();
        abweisen_jetzt = false;
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(schloss_);
            // Set under the lock so that no worker can miss the wakeup between its check and its
            // wait.
            aus_ = true;
        }
        wecker_.notify_all();
        for (auto& f : faeden_) f.join();
    }

private:
    void arbeiten() {
        for (;;) {
            std::function<void()> aufgabe;
            {
                std::unique_lock<std::mutex> lock(schloss_);
                wecker_.wait(lock, [&] { return aus_ || !auftraege_.empty(); });
                // A worker leaves only once the queue is empty, so jobs taken before shutdown
                // still run.
                if (auftraege_.empty()) return;
                aufgabe = std::move(auftraege_.front());
                auftraege_.pop_front();
                // Counted as busy under the same lock that pops the job, so enqueue never sees the
                // job in neither count.
                ++belegt_;
            }
            aufgabe();
            std::lock_guard<std::mutex> lock(schloss_);
            // The lock_guard lives until the end of this loop pass and is released before the next
            // wait.
            --belegt_;
        }
    }

    const std::size_t faeden_zahl_;
    std::mutex schloss_;
    std::condition_variable wecker_;
    std::deque<std::function<void()>> auftraege_;
    std::size_t belegt_ = 0;
    bool aus_ = false;
    std::vector<std::thread> faeden_;
};

// What the event streams send: rendered once per new picture, shared by every stream.
struct Nachricht {
    // Grows by one for each picture published. A stream compares it with the number it last sent.
    std::uint64_t nummer = 0;
    std::shared_ptr<const std::string> status;   // whole SSE event
    std::shared_ptr<const std::string> zuletzt;  // whole SSE event; replaced only when it changed
};

// Builds one whole SSE event: an event line, a single data line, then the blank line that ends the
// event.
std::shared_ptr<const std::string> ereignis(std::string_view name, const std::string& json) {
    std::string text;
    text.reserve(json.size() + name.size() + 16);
    text.append("event: ").append(name).append("\ndata: ").append(json).append("\n\n");
    return std::make_shared<const std::string>(std::move(text));
}

// How many of something each client address holds; thread-safe.
class JeAdresse {
public:
    // Takes one unit for ip if it holds fewer than max. With max 0, the entry just created by
    // operator[] is erased again, so a refusal leaves nothing behind.
    bool nehmen(const std::string& ip, std::size_t max) {
        std::lock_guard<std::mutex> lock(schloss_);
        std::size_t& zahl = zahlen_[ip];
        if (zahl >= max) {
            if (zahl == 0) zahlen_.erase(ip);
            return false;
        }
        ++zahl;
        return true;
    }
    // An ip with no entry is ignored. The entry is removed when its count reaches 0, so the map
    // holds only addresses in use.
    void geben(const std::string& ip) {
        std::lock_guard<std::mutex> lock(schloss_);
        const auto it = zahlen_.find(ip);
        if (it != zahlen_.end() && --it->second == 0) zahlen_.erase(it);
    }

private:
    std::mutex schloss_;
    std::map<std::string, std::size_t> zahlen_;  // at most VERBINDUNGEN_MAX entries
};

// State of one event stream across the library's calls to its content provider.
struct Leser {
    bool begonnen = false;
    // Number of the last Nachricht this stream has sent or skipped.
    std::uint64_t nummer = 0;
    // The zuletzt event last sent on this stream. Compared by pointer, so the same event is not
    // sent twice.
    std::shared_ptr<const std::string> zuletzt;
};

}  // namespace

// Splits "host:port" at the last colon. The host must be a literal IPv4 address, or an IPv6
// address in brackets; the brackets are removed in the result. The port must be all digits and at
// most 65535, so "[::1]:8080" gives ("::1", 8080) and "example:80" gives nothing.
std::optional<std::pair<std::string, std::uint16_t>> adresse_lesen(std::string_view text) {
    const auto doppelpunkt = text.rfind(':');
    if (doppelpunkt == std::string_view::npos) return std::nullopt;
    std::string host(text.substr(0, doppelpunkt));
    const std::string_view port_text = text.substr(doppelpunkt + 1);
    unsigned port = 0;
    const auto [ende, fehler] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || fehler != std::errc{} || ende != port_text.data() + port_text.size() ||
        port > 65535)
        return std::nullopt;
    unsigned char roh[sizeof(in6_addr)];
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (::inet_pton(AF_INET6, host.c_str(), roh) != 1) return std::nullopt;
    } else if (::inet_pton(AF_INET, host.c_str(), roh) != 1) {
        return std::nullopt;
    }
    return std::pair{host, static_cast<std::uint16_t>(port)};
}

// Checks a Host header: an optional port of one to five digits, then a bracketed IPv6 literal, an
// IPv4 literal, "localhost" or one of namen, all compared without case.
bool host_erlaubt(std::string_view host, const std::vector<std::string>& namen) {
    std::string_view name = host;
    std::string_view port;
    if (host.starts_with('[')) {
        const auto zu = host.find(']');
        if (zu == std::string_view::npos) return false;
        name = host.substr(1, zu - 1);
        port = host.substr(zu + 1);
        // Any text after the bracket must begin with the colon of a port.
        if (!port.empty() && port.front() != ':') return false;
    } else if (const auto doppelpunkt = host.find(':'); doppelpunkt != std::string_view::npos) {
        name = host.substr(0, doppelpunkt);
        port = host.substr(doppelpunkt);
    }
    if (!port.empty()) {
        port.remove_prefix(1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char z) { return z >= '0' && z <= '9'; }))
            return false;
    }
    const std::string text(name);
    unsigned char roh[sizeof(in6_addr)];
    if (host.starts_with('[')) return ::inet_pton(AF_INET6, text.c_str(), roh) == 1;
    if (::inet_pton(AF_INET, text.c_str(), roh) == 1 || gleich_ohne_fall(name, "localhost"))
        return true;
    return std::any_of(namen.begin(), namen.end(),
                       [name](const std::string& n) { return gleich_ohne_fall(name, n); });
}

struct Schaufenster::Innen : httplib::Server {
    Innen(std::shared_ptr<const reflektor::Aushang> a, WebEinstellungen e)
        : aushang(std::move(a)), einst(std::move(e)) {}

    // Owns the socket from here: every path below closes it. The per-address count is taken before
    // the head is read, and given back after the answer, so slow clients also count against their
    // address.
    bool process_and_close_socket(socket_t sock) override {
        if (abweisen_jetzt) {
            abgewiesen.fetch_add(1, std::memory_order_relaxed);
            kurz_antworten(sock, 503, "Service Unavailable");
            return false;
        }
        std::string ip;
        int ihr_port = 0;
        adresse_von(sock, true, ip, ihr_port);
        if (!je_verbindung.nehmen(ip, einst.verbindungen_je_adresse)) {
            abgewiesen.fetch_add(1, std::memory_order_relaxed);
            kurz_antworten(sock, 503, "Service Unavailable");
            return false;
        }
        angenommen.fetch_add(1, std::memory_order_relaxed);
        verbindungen.fetch_add(1, std::memory_order_relaxed);
        Strom strom(sock, einst);
        bool ok = false;
        switch (strom.kopf_lesen()) {
            case Strom::Kopf::da: {
                // Kept in the worker's thread_local for the event stream's provider, which the
                // library calls from within process_request on this same thread.
                aktueller_sockel = sock;
                bool geschlossen = false;
                // Tells the library to close after this request, so each connection serves exactly
                // one.
                ok = process_request(strom, true, geschlossen, nullptr);
                aktueller_sockel = -1;
                ::shutdown(sock, SHUT_RDWR);
                ::close(sock);
                break;
            }
            case Strom::Kopf::zu_gross:
                abgewiesen.fetch_add(1, std::memory_order_relaxed);
                kurz_antworten(sock, 431, "Request Header Fields Too Large");
                break;
            case Strom::Kopf::zu_langsam:
                abgewiesen.fetch_add(1, std::memory_order_relaxed);
                kurz_antworten(sock, 408, "Request Timeout");
                break;
            // The peer closed or failed, and nothing is answered.
            case Strom::Kopf::zu: ::close(sock); break;
        }
        verbindungen.fetch_sub(1, std::memory_order_relaxed);
        je_verbindung.geben(ip);
        return ok;
    }

    void wege_einrichten();
    bool ereignis_schreiben(Leser& leser, httplib::DataSink& sink);
    void schauen();

    std::shared_ptr<const reflektor::Aushang> aushang;
    WebEinstellungen einst;
    std::uint16_t port = 0;

    std::atomic<std::size_t> verbindungen{0};
    std::atomic<std::size_t> stroeme{0};
    std::atomic<std::uint64_t> angenommen{0};
    std::atomic<std::uint64_t> abgewiesen{0};
    JeAdresse je_verbindung;
    JeAdresse je_strom;

    // Between the web side's looker thread and the event streams; never touched by the loop.
    std::mutex schloss;
    std::condition_variable wecker;
    bool halt = false;
    Nachricht nachricht;

    std::thread horcher;
    std::atomic<bool> horcher_fertig{false};
    std::thread schauer;
};

namespace {

void sicher(httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
}

}  // namespace

// Sets up the Host check, the static page, the JSON and metrics routes, and the event stream,
// which also takes stream counts that its release callback gives back.
void Schaufenster::Innen::wege_einrichten() {
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // A request without a Host header passes. A Host that is not allowed gets 421 and never
        // reaches a route.
        if (!req.has_header("Host") || host_erlaubt(req.get_header_value("Host"), einst.namen))
            return HandlerResponse::Unhandled;
        sicher(res);
        abgewiesen.fetch_add(1, std::memory_order_relaxed);
        res.status = 421;
        return HandlerResponse::Handled;
    });
    Get("/", [](const httplib::Request&, httplib::Response& res) {
        sicher(res);
        // No script or style but our own files, no connection but to this server, no frames.
        res.set_header(
            "Content-Security-Policy",
            "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
            "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        res.set_content(std::string(SEITE_HTML), "text/html; charset=utf-8");
    });
    Get("/seite.js", [](const httplib::Request&, httplib::Response& res) {
        sicher(res);
        res.set_content(std::string(SEITE_JS), "text/javascript; charset=utf-8");
    });
    Get("/seite.css", [](const httplib::Request&, httplib::Response& res) {
        sicher(res);
        res.set_content(std::string(SEITE_CSS), "text/css; charset=utf-8");
    });
    // Makes a handler for a renderer of the picture. It answers 503 while the Aushang has no
    // picture yet.
    auto json = [this](std::string (*darstellen)(const reflektor::Lagebild&)) {
        return [this, darstellen](const httplib::Request&, httplib::Response& res) {
            sicher(res);
            const auto bild = aushang->lesen();
            if (!bild) {
                res.status = 503;
                return;
            }
            res.set_content(darstellen(*bild), "application/json; charset=utf-8");
        };
    };
    Get("/api/status", json(&status_json));
    Get("/api/zuletzt", json(&zuletzt_json));
    Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
        sicher(res);
        const auto bild = aushang->lesen();
        if (!bild) {
            res.status = 503;
            return;
        }
        HttpZahlen http;
        http.verbindungen = verbindungen.load(std::memory_order_relaxed);
        http.ereignis_strom = stroeme.load(std::memory_order_relaxed);
        http.angenommen = angenommen.load(std::memory_order_relaxed);
        http.abgewiesen = abgewiesen.load(std::memory_order_relaxed);
        // version=0.0.4 is the content type Prometheus expects for its text format.
        res.set_content(metriken(*bild, http), "text/plain; version=0.0.4; charset=utf-8");
    });
    Get("/api/ereignisse", [this](const httplib::Request& req, httplib::Response& res) {
        sicher(res);
        const bool frei = je_strom.nehmen(req.remote_addr, einst.ereignis_stroeme_je_adresse);
        // fetch_add returns the count before this stream, so with a limit of 10 the eleventh
        // request sees 10 and is refused. On refusal, both the global and the per-address count
        // are taken back.
        if (!frei || stroeme.fetch_add(1) >= einst.ereignis_stroeme_max) {
            if (frei) {
                stroeme.fetch_sub(1);
                je_strom.geben(req.remote_addr);
            }
            abgewiesen.fetch_add(1, std::memory_order_relaxed);
            res.status = 503;
            res.set_header("Retry-After", "5");
            return;
        }
        auto leser = std::make_shared<Leser>();
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, leser](std::size_t, httplib::DataSink& sink) {
                return ereignis_schreiben(*leser, sink);
            },
            [this, ip = req.remote_addr](bool) {
                stroeme.fetch_sub(1);
                je_strom.geben(ip);
            });
    });
}

// Writes one chunk and reports whether the stream goes on. false ends it when halt is set, when
// the reader has gone, or when a write fails.
bool Schaufenster::Innen::ereignis_schreiben(Leser& leser, httplib::DataSink& sink) {
    std::string text;
    if (!leser.begonnen) {
        // The first event is the status as it is now, running times included, not the last
        // one rendered for the streams (that may be from the start of a transmission).
        if (const auto bild = aushang->lesen()) {
            text = "retry: 2000\n\n" + *ereignis("status", status_json(*bild)) +
                   *ereignis("zuletzt", zuletzt_json(*bild));
            leser.begonnen = true;
            std::lock_guard<std::mutex> lock(schloss);
            // The stream now counts as having seen the current message, so the next call waits for
            // a newer one.
            leser.nummer = nachricht.nummer;
            leser.zuletzt = nachricht.zuletzt;
        }
    }
    if (!text.empty()) return sink.write(text.data(), text.size());
    {
        std::unique_lock<std::mutex> lock(schloss);
        // Wake every second to see whether the reader has gone, so its thread is free again.
        const auto herzschlag = nach(einst.herzschlag_s);
        for (;;) {
            if (halt) return false;
            // A message that this stream has not yet sent ends the wait.
            if (nachricht.status && nachricht.nummer != leser.nummer) break;
            if (std::chrono::steady_clock::now() >= herzschlag) break;
            if (leser_weg(aktueller_sockel)) return false;
            // Woken early by notify_all, either from the looker thread or from the destructor.
            wecker.wait_for(lock, std::chrono::seconds(1));
        }
        // Reached when no picture existed at the first call. The retry line then goes out once,
        // with whatever follows.
        if (!leser.begonnen) {
            // The browser comes back by itself after this many milliseconds when the stream ends.
            text = "retry: 2000\n\n";
            leser.begonnen = true;
        }
        if (nachricht.status && nachricht.nummer != leser.nummer) {
            leser.nummer = nachricht.nummer;
            text += *nachricht.status;
            if (nachricht.zuletzt && nachricht.zuletzt != leser.zuletzt) {
                leser.zuletzt = nachricht.zuletzt;
                text += *nachricht.zuletzt;
            }
        } else {
            // With nothing new, a comment line goes out as a heartbeat. Writing it lets the
            // library see a closed connection.
            text += ":\n\n";
        }
    }
    return sink.write(text.data(), text.size());
}

// Looks at the Aushang every SCHAUEN_S and publishes only when the lage pointer differs from the
// last one shown. It renders without the lock, then swaps in the new events under it.
void Schaufenster::Innen::schauen() {
    std::shared_ptr<const reflektor::Lage> gezeigt;
    std::string zuletzt_text;
    auto naechstes = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(schloss);
    while (!halt) {
        // Sleeps until the next look, or until the destructor sets halt. The first look is
        // immediate, because naechstes starts at now.
        wecker.wait_until(lock, naechstes, [&] { return halt; });
        if (halt) break;
        naechstes = nach(SCHAUEN_S);
        const auto bild = aushang->lesen();
        if (!bild || bild->lage == gezeigt) continue;
        lock.unlock();
        gezeigt = bild->lage;
        auto status = ereignis("status", status_json(*bild));
        std::shared_ptr<const std::string> zuletzt;
        // zuletzt is compared as text and published only when it changed. Streams keep the old
        // pointer and send nothing for it.
        if (std::string neu = zuletzt_json(*bild); neu != zuletzt_text) {
            zuletzt = ereignis("zuletzt", neu);
            zuletzt_text = std::move(neu);
        }
        // A large picture goes out less often: at most about 2 MB a second to each reader.
        const double gross_s =
            static_cast<double>(status->size() + (zuletzt ? zuletzt->size() : 0)) / 2e6;
        // For example, 1 MB of events gives 0.5 s, which lengthens the pause when that exceeds
        // SCHAUEN_S.
        naechstes = std::max(naechstes, nach(gross_s));
        lock.lock();
        ++nachricht.nummer;
        nachricht.status = std::move(status);
        if (zuletzt) nachricht.zuletzt = std::move(zuletzt);
        wecker.notify_all();
    }
}

Schaufenster::Schaufenster(std::shared_ptr<const reflektor::Aushang> aushang,
                           WebEinstellungen einst)
    : innen_(std::make_unique<Innen>(std::move(aushang), std::move(einst))) {
    Innen& i = *innen_;
    // One worker per allowed connection, and at least one.
    const std::size_t faeden = std::max<std::size_t>(1, i.einst.verbindungen_max);
    i.new_task_queue = [faeden] { return new Warteschlange(faeden); };
    // The library takes whole seconds: at least 1, and any fraction is cut off, so 2.7 becomes 2.
    const auto frist_s = static_cast<time_t>(std::max(1.0, i.einst.schreib_frist_s));
    i.set_read_timeout(frist_s, 0);
    i.set_write_timeout(frist_s, 0);
    i.set_payload_max_length(INHALT_MAX_BYTE);
    // One request per connection. This matches the close after each request in
    // process_and_close_socket.
    i.set_keep_alive_max_count(1);
    // The port is ours alone: no SO_REUSEPORT, so a second reflector on it fails to bind
    // instead of sharing its requests.
    i.set_socket_options([](socket_t sock) {
        int ja = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    });
    i.wege_einrichten();
    int port = 0;
    if (i.einst.port == 0) {
        // Port 0 lets the system pick a free port, which port() then reports.
        port = i.bind_to_any_port(i.einst.adresse);
    } else if (i.bind_to_port(i.einst.adresse, i.einst.port)) {
        port = i.einst.port;
    }
    if (port <= 0) {
        throw std::runtime_error("Web-Anzeige: " + i.einst.adresse + ':' +
                                 std::to_string(i.einst.port) + " nicht belegbar");
    }
    i.port = static_cast<std::uint16_t>(port);
    // Both threads hold a reference to the Innen owned by innen_. The destructor joins them before
    // innen_ is freed.
    i.horcher = std::thread([&i] {
        i.listen_after_bind();
        i.horcher_fertig.store(true);
    });
    i.schauer = std::thread([&i] { i.schauen(); });
}

// halt is set first, so that the looker thread and every waiting event stream return. The server
// is stopped only after that.
Schaufenster::~Schaufenster() {
    Innen& i = *innen_;
    {
        std::lock_guard<std::mutex> lock(i.schloss);
        i.halt = true;
    }
    i.wecker.notify_all();
    // stop does nothing before the accepting thread has begun; that takes a moment at most.
    while (!i.is_running() && !i.horcher_fertig.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above ends either when the server runs, or when listen_after_bind has already
    // returned on its own.
    i.stop();
    i.horcher.join();
    i.schauer.join();
}

std::uint16_t Schaufenster::port() const { return innen_->port; }

// The counts are read one by one, without a common lock, so they may come from slightly different
// moments.
HttpZahlen Schaufenster::zahlen() const {
    return {innen_->verbindungen.load(), innen_->stroeme.load(), innen_->angenommen.load(),
            innen_->abgewiesen.load()};
}

}  // namespace tolven::anzeige
