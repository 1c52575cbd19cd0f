// SPDX-License-Identifier: BSD-3-Clause
// The benchmark program's entry point and its reporter: one Markdown table
// per driver, a row per case with the time per unit, the bandwidth, the time
// of the same run's copy of the same bytes and the ratio of the two.
//
// Options besides Google Benchmark's own:
//   --write_times=FILE   write every case's time per iteration to FILE
//   --serial_times=FILE  read such a file (written by the serial program) and
//                        add the speed-up over it to every row
//   --team               serve the threaded loops by the team kept between
//                        calls, as the hosts that stop it before unloading do
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/team.h"

namespace {

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(file >> one >> five >> fifteen)) return "unknown";
    return one + " " + five + " " + fifteen;
}

std::string format(const char* pattern, double value) {
    if (!std::isfinite(value)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

double counter(const benchmark::BenchmarkReporter::Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? NAN : double(found->second);
}

// The unit column: the run's unit, and where the case timed a baseline in
// the same run (a counter "baseline_ns", nanoseconds per iteration), the
// baseline's time per unit and the speed-up over it.
std::string unit_text(const benchmark::BenchmarkReporter::Run& run, double ns, double units) {
    std::string text = run.report_label;
    const double baseline = counter(run, "baseline_ns");
    if (std::isfinite(baseline))
        text += "; baseline " + format("%.1f", baseline / units) + " ns, " + format("%.1f", baseline / ns) + "x";
    return text;
}

class TableReporter : public benchmark::BenchmarkReporter {
public:
    TableReporter(std::string write_path, std::map<std::string, double> serial)
        : write_path_(std::move(write_path)), serial_(std::move(serial)) {}

    bool ReportContext(const Context& context) override {
        std::ostream& out = GetOutputStream();
        out << "Cores: " << context.cpu_info.num_cpus << " (" << std::thread::hardware_concurrency()
            << " hardware threads), " << format("%.0f", context.cpu_info.cycles_per_second / 1e6)
            << " MHz; load average at the start: " << load_average() << "\n";
        return true;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        const Run* chosen = nullptr;
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") chosen = &run;
        if (!chosen)
            for (const Run& run : runs)
                if (run.run_type == Run::RT_Iteration) chosen = &run;
        if (!chosen) return;
        const Run& run = *chosen;
        std::ostream& out = GetOutputStream();
        const std::string family = run.run_name.function_name;
        if (run.error_occurred) {
            out << "| " << family << " " << run.run_name.args << " | failed: " << run.error_message << " |\n";
            return;
        }
        const bool threaded = !serial_.empty();
        // Cases that count their floating-point operations ("flops" per
        // iteration) add the rate, its part of the same run's peak
        // ("peak_flops" per second), and the time of a baseline library
        // doing the same ("baseline_ns" per iteration), over ours.
        const double flops = counter(run, "flops");
        const bool counts_flops = std::isfinite(flops);
        if (family != family_) {
            family_ = family;
            out << "\n### " << family << "\n\n"
                << "| case | ns per unit | unit | GB/s | copy ns per unit | of copy |"
                << (threaded ? " speed-up |" : "")
                << (counts_flops ? " GFLOP/s | peak GFLOP/s | of peak | baseline ns per unit | time over baseline |" : "")
                << "\n"
                << "|---|---:|---|---:|---:|---:|" << (threaded ? "---:|" : "")
                << (counts_flops ? "---:|---:|---:|---:|---:|" : "") << "\n";
        }
        // Real time per iteration in nanoseconds.
        const double ns = run.real_accumulated_time * 1e9 / double(run.iterations);
        const double units = counter(run, "units");
        const double bytes = counter(run, "bytes");
        const double copy = counter(run, "copy_ns");
        const std::string name = run.run_name.function_name + "/" + run.run_name.args;
        out << "| " << run.run_name.args << " | " << format(ns / units < 10 ? "%.2f" : "%.1f", ns / units)
            << " | " << unit_text(run, ns, units) << " | " << format("%.2f", bytes / ns) << " | "
            << format(copy / units < 10 ? "%.2f" : "%.1f", copy / units) << " | "
            << format("%.2f", copy / ns) << " |";
        if (threaded) {
            const auto found = serial_.find(name);
            out << " " << (found == serial_.end() ? "-" : format("%.2f", found->second / ns)) << " |";
        }
        if (counts_flops) {
            const double peak = counter(run, "peak_flops");
            const double baseline = counter(run, "baseline_ns");
            out << " " << format("%.2f", flops / ns) << " | " << format("%.2f", peak / 1e9) << " | "
                << format("%.2f", flops / ns / (peak / 1e9)) << " | "
                << format(baseline / units < 10 ? "%.2f" : "%.1f", baseline / units) << " | "
                << format("%.2f", ns / baseline) << " |";
        }
        out << "\n" << std::flush;
        times_[name] = ns;
        order_.push_back(name);
    }

    void Finalize() override {
        GetOutputStream() << "\nLoad average at the end: " << load_average() << "\n";
        if (write_path_.empty()) return;
        std::ofstream file(write_path_);
        for (const std::string& name : order_) file << name << " " << format("%.6g", times_[name]) << "\n";
    }

private:
    std::string write_path_;
    std::map<std::string, double> serial_;
    std::string family_;
    std::map<std::string, double> times_;
    std::vector<std::string> order_;
};

std::map<std::string, double> read_times(const std::string& path) {
    std::map<std::string, double> times;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string name;
        double ns;
        if (fields >> name >> ns) times[name] = ns;
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    std::string write_path;
    std::string serial_path;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--write_times=", 14) == 0) {
            write_path = argv[i] + 14;
        } else if (std::strncmp(argv[i], "--serial_times=", 15) == 0) {
            serial_path = argv[i] + 15;
        } else if (std::strcmp(argv[i], "--team") == 0) {
            parallel::keep_team();
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    std::map<std::string, double> serial;
    if (!serial_path.empty()) {
        serial = read_times(serial_path);
        if (serial.empty()) std::cerr << "No serial times in " << serial_path << "\n";
    }
    TableReporter reporter(write_path, serial);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    parallel::stop_team();
    return 0;
}
