-- wrk script of the soak: the console's reads and writes, mixed. Four in
-- ten requests page the event list, four list a reader's job runs, two post
-- an event of the client's own. Every request carries the console's Origin.
--
-- Environment: SOAK_ORIGIN (an allowed origin), SOAK_ADAPTERS (adapter IDs
-- separated by commas).
--
-- At the end one line "soak-result key=value ..." sums up every thread:
-- requests, latency percentiles in microseconds, 5xx answers, other non-200
-- answers and the socket errors wrk saw.

local origin = os.getenv("SOAK_ORIGIN") or ""
local adapters = {}
for id in string.gmatch(os.getenv("SOAK_ADAPTERS") or "", "[^,]+") do
  adapters[#adapters + 1] = id
end

local threads = {}

function setup(thread)
  threads[#threads + 1] = thread
end

function init(args)
  count = 0
  server_errors = 0
  not_ok = 0
  get_headers = { ["Origin"] = origin }
  post_headers = { ["Origin"] = origin, ["Content-Type"] = "application/json" }
end

function request()
  count = count + 1
  local pick = count % 10
  if pick < 4 or #adapters == 0 then
    return wrk.format("GET", "/events?limit=20&offset=" .. (count % 50),
                      get_headers)
  elseif pick < 8 then
    local adapter = adapters[count % #adapters + 1]
    return wrk.format("GET", "/adapters/" .. adapter .. "/runs?limit=10",
                      get_headers)
  end
  return wrk.format("POST", "/events", post_headers,
                    '{"name": "server_started", "data": {"soak": ' .. count ..
                    ', "note": "<load & soak>"}}')
end

function response(status, headers, body)
  if status >= 500 then
    server_errors = server_errors + 1
  end
  if status ~= 200 then
    not_ok = not_ok + 1
  end
end

function done(summary, latency, requests)
  local five, other = 0, 0
  for _, thread in ipairs(threads) do
    five = five + thread:get("server_errors")
    other = other + thread:get("not_ok")
  end
  local errors = summary.errors
  io.write(string.format(
    "soak-result requests=%d duration_us=%d p50_us=%d p99_us=%d max_us=%d " ..
    "server_errors=%d not_ok=%d connect=%d read=%d write=%d timeout=%d\n",
    summary.requests, summary.duration, latency:percentile(50),
    latency:percentile(99), latency.max, five, other - five, errors.connect,
    errors.read, errors.write, errors.timeout))
end
