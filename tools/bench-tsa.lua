-- SPDX-License-Identifier: Apache-2.0
-- wrk script of tools/bench-tsa.sh: posts a valid timestamp request on
-- every keep-alive connection and prints one parseable summary line.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"messageImprint":"2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881",'
  .. '"hashAlgorithm":"SHA-256","nonce":"bm9uY2Utbm9uY2Utbm9uYw=="}'

function done(summary, latency, requests)
  local bad = summary.errors.status + summary.errors.connect + summary.errors.read
    + summary.errors.write + summary.errors.timeout
  io.write(string.format("RESULT rps=%.0f p50_ms=%.3f p99_ms=%.3f errors=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, bad))
end
