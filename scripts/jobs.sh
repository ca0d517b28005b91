# Sourced, never run: the number of parallel jobs for every build and test
# step of scripts/test.sh, demo.sh, reliability.sh and bench/run.
#
#   kv_jobs                   KV_JOBS, else every core

kv_jobs() {
  echo "${KV_JOBS:-$(nproc)}"
}
