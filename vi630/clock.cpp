// The terminal's clock: virtual microseconds since start, and the date and
// time of day they stand for.
#include <chrono>

#include "vi630/terminal.h"

namespace vi630 {

namespace {
int64_t MuroMicro() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void Orologio::Avvia(bool reale) {
  tempoReale = reale;
  muroInizio_ = MuroMicro();
  adesso = 0;
}

uint64_t Orologio::Muro() const { return static_cast<uint64_t>(MuroMicro() - muroInizio_); }

void Orologio::Hold(uint64_t us) { muroInizio_ += static_cast<int64_t>(us); }

uint64_t Orologio::Phase() const { return static_cast<uint64_t>(baseMicroResto_); }

void Orologio::ImpostaData(const std::tm& quando, uint64_t istante) {
  std::tm copia = quando;
  int64_t secondi = timegm(&copia);
  baseSecondi_ = secondi - static_cast<int64_t>(istante / 1'000'000);
  // Keep the seconds ticking at whole seconds after `istante`.
  baseMicroResto_ = static_cast<int64_t>(istante % 1'000'000);
}

void Orologio::ImpostaDataDalSistema() {
  std::time_t ora = std::time(nullptr);
  std::tm locale{};
  localtime_r(&ora, &locale);
  ImpostaData(locale, adesso);
}

std::tm Orologio::DataOra() const {
  int64_t micro = static_cast<int64_t>(adesso) - baseMicroResto_;
  int64_t secondi = baseSecondi_ + (micro >= 0 ? micro / 1'000'000 : -((-micro + 999'999) / 1'000'000));
  std::time_t t = static_cast<std::time_t>(secondi);
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

}  // namespace vi630
