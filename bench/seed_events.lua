-- wrk script: each thread POSTs events to /events until it has stored its
-- share, then stops. Arguments: the events per thread, and the Origin
-- header to send (may be empty).
function init(args)
  per_thread = tonumber(args[1])
  stored = 0
  failed = 0
  wrk.method = "POST"
  wrk.body = '{"name":"tag_discovery","adapter_id":"",' ..
             '"data":{"uid":"BKGyww==","product":"NTAG213","note":"bench"}}'
  wrk.headers["Content-Type"] = "application/json"
  if args[2] and args[2] ~= "" then wrk.headers["Origin"] = args[2] end
end

function response(status, headers, body)
  if status == 200 then
    stored = stored + 1
  else
    failed = failed + 1
  end
  if stored >= per_thread or failed > 100 then
    wrk.thread:stop()
  end
end
