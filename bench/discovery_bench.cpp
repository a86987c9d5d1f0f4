// Cost of one key scan in steady state (nothing changed since the previous scan):
// folders acting as drives, each holding valid key files at its root, none trusted.
// Arguments: folders, key files per folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "frame/change_counter.h"
#include "frame/logger.h"
#include "frame/notifier.h"
#include "keys/discovery.h"
#include "keys/portable_crypto.h"
#include "platform/random.h"
#include "trust/secure_store.h"
#include "trust/trust_records.h"

namespace {

namespace fs = std::filesystem;
using namespace vorla;

// A runner that starts nothing (the first scan announces every key).
class NullRunner : public platform::ProcessRunner {
public:
    // Both overrides return a value-initialized result and start no process, whatever the spec
    // asks for.
    platform::ChildResult run(const platform::ChildSpec&) override { return {}; }
    Result<void> spawn(const platform::ChildSpec&) override { return {}; }
};

// The function-local static builds one sealed payload on the first call, so key generation and PIN
// sealing are not repeated per file; each key file differs only in keyUid.
const PortablePayload& samplePayload() {
    static const PortablePayload payload = [] {
        auto key = platform::generateP256Key();
        return std::move(encryptPortablePrivate(*key, "benchmark-pin")->payload);
    }();
    return payload;
}

// Each of six random bytes is reduced to its low four bits and mapped to a hex character, e.g.
// 0x3A gives 'a', so separate runs get separate temporary roots.
std::string randomSuffix() {
    std::uint8_t r[6];
    platform::secureRandom(r);
    std::string out;
    for (auto b : r) out += "0123456789abcdef"[b & 15];
    return out;
}

// Members are built in declaration order: state before log and protector, protector before store,
// store before trust, and every service before discovery, which is constructed from them;
// reordering the fields would hand discovery unbuilt members.
struct ScanFixture {
    fs::path root;
    StateDir state;
    NullRunner runner;
    Notifier notifier{runner, Notifier::Style::FreedesktopNotify};
    Logger log{state, nullptr};
    ChangeCounter changes;
    std::unique_ptr<platform::DataProtector> protector;
    SecureStore store;
    TrustRecords trust{store};
    FixedMountSource mounts;
    KeyDiscovery discovery;

    // uid keeps counting across folders, so each file name and keyUid is distinct: 5 folders of
    // 200 files give VORLA-K-000000 to VORLA-K-000999.
    ScanFixture(int folders, int files)
        : root(fs::temp_directory_path() / ("vorla-bench-" + std::to_string(folders) + "x" + std::to_string(files) + "-" +
                                            randomSuffix())),
          state(root / "state"),
          protector(platform::systemDataProtector(SecureStore::keyFilePath(state))),
          store(state, *protector),
          discovery(state, mounts, trust, [] { return std::string("https://vorla.example"); }, log, notifier, changes,
                    runner, KeyDiscovery::PickerStyle::Unavailable) {
        // Clears any leftover tree at this root before the drive folders are created.
        fs::remove_all(root);
        int uid = 0;
        for (int f = 0; f < folders; ++f) {
            fs::path drive = root / ("drive-" + std::to_string(f));
            fs::create_directories(drive);
            mounts.mounts.push_back({"letter:" + std::to_string(f), drive.string()});
            for (int i = 0; i < files; ++i, ++uid) {
                char id[16];
                // "VORLA-K-" plus six digits plus the terminator is 15 bytes, so the id fits in
                // 16; snprintf truncates a uid past 999999.
                std::snprintf(id, sizeof id, "VORLA-K-%06d", uid);
                PortablePayload p = samplePayload();
                p.keyUid = id;
                std::ofstream(drive / ("Owner-" + std::string(id) + ".vorla"), std::ios::binary)
                    << serializePortablePayload(p);
            }
        }
        (void)discovery.scanPortableKeys();  // the first scan announces; later ones only compare
    }
    // Removes the drives and the state folder together.
    ~ScanFixture() { fs::remove_all(root); }
};

void BM_ScanPortableKeys(benchmark::State& state) {
    // range(0) is the folder count and range(1) the files per folder; building the fixture happens
    // outside the timed loop.
    ScanFixture fixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t found = 0;
    for (auto _ : state) {
        auto keys = fixture.discovery.scanPortableKeys();
        // A failed scan is counted as zero keys.
        found = keys ? keys->size() : 0;
        benchmark::DoNotOptimize(keys);
    }
    // Only the last iteration's count is checked against folders × files, e.g. 10 × 400 = 4000.
    if (found != static_cast<std::size_t>(state.range(0) * state.range(1))) state.SkipWithError("keys missing");
    state.counters["keys"] = static_cast<double>(found);
    // Items are iterations × keys, so the reported rate is keys scanned per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(found));
}
// The argument pairs give 200, 1000, 2000 and 4000 keys in total.
BENCHMARK(BM_ScanPortableKeys)
    ->Args({1, 200})
    ->Args({5, 200})
    ->Args({10, 200})
    ->Args({10, 400})
    ->Unit(benchmark::kMillisecond);

}  // namespace
