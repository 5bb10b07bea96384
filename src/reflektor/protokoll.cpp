#include "reflektor/protokoll.hpp"

#include "reflektor/zeilenweg.hpp"

#include <chrono>

namespace tolven::reflektor {

namespace {

// A write no longer than this to an output that said it is ready goes through without waiting,
// so the thread keeps looking at the end while the reader is away.
const std::size_t SCHUB_BYTE = zeilenweg::schub_byte();
constexpr int BLICK_MS = 100;

}  // namespace

Zeilenschreiber::Zeilenschreiber(int fd, std::size_t wartend_max)
    : fd_(fd), wartend_max_(wartend_max), faden_([this] { _laufen(); }) {}

Zeilenschreiber::~Zeilenschreiber() {
    {
        std::lock_guard<std::mutex> lock(schloss_);
        ende_ = true;
    }
    neu_.notify_one();
    faden_.join();
}

void Zeilenschreiber::schreiben(std::string zeile) {
    {
        std::lock_guard<std::mutex> lock(schloss_);
        if (wartend_.size() >= wartend_max_) {
            ++verworfen_;
            ++verworfen_offen_;
            return;
        }
        // The count goes where the lines went missing.
        if (verworfen_offen_ != 0) wartend_.push_back(_zaehlzeile());
        wartend_.push_back(std::move(zeile));
    }
    neu_.notify_one();
}

std::uint64_t Zeilenschreiber::verworfen() const {
    std::lock_guard<std::mutex> lock(schloss_);
    return verworfen_;
}

std::string Zeilenschreiber::_zaehlzeile() {
    std::string z(1, '(');
    z += std::to_string(verworfen_offen_);
    z += " Zeilen nicht ausgegeben: die Ausgabe wurde nicht gelesen)";
    verworfen_offen_ = 0;
    return z;
}

void Zeilenschreiber::_laufen() {
    std::string schub;
    std::unique_lock<std::mutex> lock(schloss_);
    for (;;) {
        neu_.wait(lock, [this] { return ende_ || !wartend_.empty(); });
        if (wartend_.empty()) {
            if (verworfen_offen_ == 0) return;  // the end, and nothing left to tell
            wartend_.push_back(_zaehlzeile());
        }
        schub.clear();
        while (!wartend_.empty() && schub.size() + wartend_.front().size() + 1 <= SCHUB_BYTE) {
            schub += wartend_.front();
            schub += '\n';
            wartend_.pop_front();
        }
        if (schub.empty()) {
            // A single line longer than a write that cannot block: it goes on its own.
            schub = std::move(wartend_.front()) + '\n';
            wartend_.pop_front();
        }
        lock.unlock();
        _ausgeben(schub);
        lock.lock();
    }
}

void Zeilenschreiber::_ausgeben(const std::string& text) {
    std::size_t geschrieben = 0;
    while (geschrieben < text.size()) {
        {
            std::lock_guard<std::mutex> lock(schloss_);
            if (ende_ && !frist_) {
                frist_ = Takt::now() + std::chrono::duration_cast<Takt::duration>(
                                           std::chrono::duration<double>(ZEILEN_ABSCHLUSS_S));
            }
        }
        if (frist_ && Takt::now() >= *frist_) {
            std::lock_guard<std::mutex> lock(schloss_);
            wartend_.clear();  // the end: what the reader did not take is lost
            verworfen_offen_ = 0;
            return;
        }
        const auto bereit = zeilenweg::bereit(fd_, BLICK_MS);
        if (bereit == zeilenweg::Bereit::noch_nicht) continue;
        if (bereit == zeilenweg::Bereit::nie) return;  // nobody to write to
        const long n =
            zeilenweg::schreiben(fd_, text.data() + geschrieben, text.size() - geschrieben);
        if (n > 0) {
            geschrieben += static_cast<std::size_t>(n);
        } else if (n < 0) {
            return;  // a closed reader (EPIPE) or a full disk: the line is lost, the relay goes on
        }
    }
}

}  // namespace tolven::reflektor
