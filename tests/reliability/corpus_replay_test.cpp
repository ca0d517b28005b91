// The DSS fuzz corpus (fuzz/corpus/dss, embedded at configure time) replayed
// through the fuzz target's own invariant checks (fuzz/dss_fuzz.cpp is built
// into this test; a broken invariant aborts), and each file's result -- the
// parse, the trim's answer and the bytes it leaves -- reduced to a digest
// that must equal the one in fuzz/corpus/dss.digest. Both builds compare
// against the same table, so the native and the win32 code agree byte for
// byte on every corpus input.
//
// After the corpus grows (scripts/reliability.sh merges new inputs), run
// with KV_CORPUS_DIGEST_OUT=<file> to write the new table.
#include "dss/dss_block.h"
#include "dss/dss_trim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct CorpusFile {
    const char* name;
    const unsigned char* data;
    size_t size;
};
extern const CorpusFile kCorpus[];
extern const size_t kCorpusCount;
extern const char kCorpusDigests[];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

class CDigest {
public:
    void Add(const void* p, size_t cb) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < cb; ++i) {
            m_hash = (m_hash ^ b[i]) * 0x100000001B3ull;
        }
    }
    void Add(int64_t v) {
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<unsigned char>(uint64_t(v) >> (8 * i));
        }
        Add(bytes, sizeof(bytes));
    }
    std::string Hex() const {
        char text[17];
        std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(m_hash));
        return text;
    }

private:
    uint64_t m_hash = 0xCBF29CE484222325ull;
};

// What the code does with one input, decoded as the fuzz target decodes it:
// 4 bytes of excess samples, 1 byte that shortens the block, the block.
std::string ResultDigest(const unsigned char* data, size_t size) {
    CDigest digest;
    if (size < 5 || size > 4096) {
        digest.Add(-1);
        return digest.Hex();
    }
    uint32_t uExcess = 0;
    for (int i = 0; i < 4; ++i) {
        uExcess |= static_cast<uint32_t>(data[i]) << (8 * i);
    }
    int32_t nExcess;
    std::memcpy(&nExcess, &uExcess, sizeof(nExcess));
    std::vector<unsigned char> block(data + 5, data + size);
    const int cb = static_cast<int>(block.size()) - data[4];

    DssFileFormat::DssBlock parsed;
    const bool bParsed = parsed.Parse(block.data(), cb);
    digest.Add(bParsed ? 1 : 0);
    digest.Add(parsed.GetFrameCount());
    digest.Add(parsed.GetSamplesPerFrame());

    const int nSamples = DssFileFormat::TrimBlockAtStop(block.data(), cb, nExcess);
    digest.Add(nSamples);
    digest.Add(block.data(), block.size());
    return digest.Hex();
}

std::map<std::string, std::string> ExpectedDigests() {
    std::map<std::string, std::string> table;
    std::istringstream lines(kCorpusDigests);
    std::string name;
    std::string hex;
    while (lines >> name >> hex) {
        table[name] = hex;
    }
    return table;
}

TEST(CorpusReplay, EveryFileKeepsTheInvariantsAndItsDigest) {
    ASSERT_GT(kCorpusCount, 0u);
    const std::map<std::string, std::string> expected = ExpectedDigests();
    std::string table;
    CDigest all;
    for (size_t i = 0; i < kCorpusCount; ++i) {
        const CorpusFile& f = kCorpus[i];
        SCOPED_TRACE(f.name);
        LLVMFuzzerTestOneInput(f.data, f.size);
        const std::string hex = ResultDigest(f.data, f.size);
        table += std::string(f.name) + " " + hex + "\n";
        all.Add(hex.data(), hex.size());
        const auto it = expected.find(f.name);
        if (it == expected.end()) {
            ADD_FAILURE() << "no digest recorded; add the line: " << f.name << " " << hex;
        } else {
            EXPECT_EQ(hex, it->second);
        }
    }
    EXPECT_EQ(expected.size(), kCorpusCount) << "digests recorded for files no longer there";
    std::printf("[ figures  ] %zu corpus files replayed, digest of the results %s\n", kCorpusCount,
                all.Hex().c_str());
    if (const char* pOut = std::getenv("KV_CORPUS_DIGEST_OUT")) {
        if (FILE* f = std::fopen(pOut, "w")) {
            std::fputs(table.c_str(), f);
            std::fclose(f);
        }
    }
}

} // namespace
