"""The installed package as another project uses it.

package_test.py BUILD_DIR SCAN_BINARY EXAMPLE_FILE CXX_COMPILER [CXX_FLAGS]

Installs BUILD_DIR's library component into a temporary prefix, configures
and builds tests/package/consumer against it with find_package alone, runs the
consumer on two light curves (the example star, and full Julian dates with
errors written here), and checks that every peak, label and folded phase is
the one velkstan-scan prints for the same file. Also checks the version rule:
the project's own minor version is accepted, another minor version refused.
"""
import json
import math
import os
import subprocess
import sys
import tempfile

build_dir, scan_binary, example, cxx = sys.argv[1:5]
cxx_flags = sys.argv[5] if len(sys.argv) > 5 else ""
consumer_source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "consumer")


def run(*command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def configure_consumer(prefix, binary_dir, want=""):
    return subprocess.run(["cmake", "-S", consumer_source, "-B", binary_dir, "-G", "Ninja",
                           "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" + cxx,
                           "-DCMAKE_CXX_FLAGS=" + cxx_flags, "-DVELKSTAN_WANT=" + want],
                          capture_output=True, text=True)


def same(expected, printed):
    """A JSON number (or null) against the consumer's shortest decimal."""
    if expected is None:
        return printed == "nan"
    return float(printed) == expected


def check_curve(consumer, work, path, fmin, fmax, peaks):
    out = os.path.join(work, "out-" + os.path.basename(path))
    scan = run(scan_binary, "--json", "--quiet", "--fmin", fmin, "--fmax", fmax, "--peaks", str(peaks),
               "--output", out, path)
    summary = json.loads(scan.stdout)
    lines = run(consumer, path, fmin, fmax, str(peaks)).stdout.splitlines()
    fields = {}
    for line in lines:
        key, _, rest = line.partition(" ")
        fields.setdefault(key, []).append(rest)
    failures = []
    if fields["version"] != [summary["version"]]:
        failures.append("version %s, velkstan-scan %s" % (fields["version"], summary["version"]))
    if float(fields["epoch"][0]) != summary["epoch"]:
        failures.append("epoch %s, velkstan-scan %r" % (fields["epoch"][0], summary["epoch"]))
    if int(fields["points"][0]) != summary["grid"]["points"]:
        failures.append("points %s, velkstan-scan %d" % (fields["points"][0], summary["grid"]["points"]))
    if len(fields["peak"]) != len(summary["peaks"]):
        failures.append("%d peaks, velkstan-scan %d" % (len(fields["peak"]), len(summary["peaks"])))
    for printed, expected in zip(fields["peak"], summary["peaks"]):
        rank, f, g, period, hwhm, period_hwhm, label = printed.split(" ", 6)
        wanted = [(rank, expected["rank"]), (f, expected["frequency"]), (g, expected["G"]),
                  (period, expected["period"]), (hwhm, expected["frequency_hwhm"]),
                  (period_hwhm, expected["period_hwhm"])]
        if not all(same(e, p) for p, e in wanted) or label != expected["label"]["text"]:
            failures.append("peak %s, velkstan-scan %s" % (printed, json.dumps(expected)))
    stem = os.path.splitext(os.path.basename(path))[0]
    with open(os.path.join(out, stem + ".folded.tsv")) as folded:
        phases = [line.split("\t")[1] for line in folded if not line.startswith("#")]
    if [float(p) for p in fields["phases"][0].split()] != [float(p) for p in phases]:
        failures.append("the folded phases differ from velkstan-scan's")
    return failures


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="velkstan-package-") as work:
        prefix = os.path.join(work, "prefix")
        run("cmake", "--install", build_dir, "--prefix", prefix, "--component", "library")
        for required in ["include/velkstan/velkstan.hpp", "include/velkstan/version.hpp",
                         "lib/libvelkstan.a", "lib/cmake/velkstan/velkstanConfig.cmake",
                         "lib/cmake/velkstan/velkstanConfigVersion.cmake"]:
            if not os.path.exists(os.path.join(prefix, required)):
                failures.append("the install lacks " + required)

        binary_dir = os.path.join(work, "consumer")
        configured = configure_consumer(prefix, binary_dir)
        if configured.returncode != 0:
            sys.exit("the consumer does not configure:\n" + configured.stdout + configured.stderr)
        run("cmake", "--build", binary_dir)
        consumer = os.path.join(binary_dir, "consumer")

        # Full Julian dates, a 0.4123-day signal with a daily alias, and errors.
        jd = os.path.join(work, "jd.dat")
        with open(jd, "w") as f:
            for i in range(150):
                t = 2459000.5 + i * 0.31 + 0.05 * math.sin(i)
                f.write("%.6f %.5f %.4f\n" % (t, 11.0 + 0.4 * math.sin(2 * math.pi * t / 0.4123) +
                                               0.05 * math.cos(7.0 * i), 0.01 + 0.001 * (i % 5)))
        failures += check_curve(consumer, work, example, "0.05", "10", 5)
        failures += check_curve(consumer, work, jd, "0.1", "6", 4)

        # The compatibility rule: the same minor version is accepted, any other refused.
        version = json.loads(run(scan_binary, "--json", "--quiet", "--fmin", "0.5", "--fmax", "3",
                                 example).stdout)["version"]
        major, minor, _ = version.split(".")
        for want, accepted in [("%s.%s" % (major, minor), True), ("%s.%d" % (major, int(minor) + 1), False),
                               ("%s.%d" % (major, int(minor) - 1), False)]:
            result = configure_consumer(prefix, os.path.join(work, "want-" + want), want)
            if (result.returncode == 0) != accepted:
                failures.append("find_package(velkstan %s) %s" % (want, "refused" if accepted else "accepted"))
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)


main()
