// fuzz-deps: korvale::frontend
// The configuration's file layer: any bytes in the settings file load as a
// configuration, with a damaged file kept beside it and the defaults written in its
// place; after the load the file holds text that loads again as the same settings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "frontend/config.hpp"
#include "fuzz_support.hpp"
#include "platform/config_store.hpp"

using korvale::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvale;
    fuzz::quiet_logging();
    const std::filesystem::path dir = fuzz::scratch_folder() / "config";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "config.json";
    const auto written = fuzz::scratch_file("config/config.json", std::span(data, size));
    require(written == file, "scratch file in the wrong place");

    platform::ConfigStore store(file);
    const frontend::ConfigLoad first = frontend::Config::load_with_outcome(store);
    if (first.source == frontend::ConfigSource::Corrupt)
        require(first.kept_as && std::filesystem::exists(*first.kept_as), "a damaged file was not kept");
    const frontend::ConfigLoad second = frontend::Config::load_with_outcome(store);
    if (first.source == frontend::ConfigSource::File || first.source == frontend::ConfigSource::Corrupt) {
        require(second.source == frontend::ConfigSource::File, "the file left by a load does not load");
        require(second.config == first.config, "settings changed between two loads");
    }
    if (first.source == frontend::ConfigSource::File) {
        require(first.config.save(store).has_value(), "loaded settings do not save");
        const frontend::ConfigLoad third = frontend::Config::load_with_outcome(store);
        require(third.source == frontend::ConfigSource::File && third.config == first.config,
                "saved settings load differently");
    }
    return 0;
}
