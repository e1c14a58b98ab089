#!/usr/bin/env bash
# Two builds of rules_bench case by case, one after the other on one core, so that the figures of
# a change are measured side by side in one run:
#   bench/rules/sideBySide.sh BEFORE/rules_bench AFTER/rules_bench [FILTER [REPETITIONS]]
set -euo pipefail
before=$1
after=$2
filter=${3:-Worst}
reps=${4:-3}
nproc | sed 's/^/cores: /'
for case in $("$after" --benchmark_list_tests --benchmark_filter="$filter"); do
    for build in "$before" "$after"; do
        echo "== $build $case"
        timeout "${LIMIT:-120}" taskset -c "${CORE:-5}" "$build" --benchmark_filter="^${case}\$" \
            --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true 2>/dev/null |
            grep -E "_median|_mean" | head -1 || echo "(no result within ${LIMIT:-120} s)"
    done
done
