// Faults of the download site, set through the test API: a file whose
// answer never comes ("stall") or whose body breaks off halfway with the
// connection ("truncate"), as a broken mirror or network would do.
import { HTTPError, readJSON, sendJSON } from "../http.js";

const kinds = new Set(["stall", "truncate"]);

// {"path": "rel/path/in/the/tree", "fault": "stall" | "truncate" | null}
export function dlFaultRoutes(route, cloud) {
  cloud.dlFaults ??= new Map();
  route("POST", /^\/__test\/dl-fault$/, async (req, res) => {
    const { path, fault } = (await readJSON(req)) ?? {};
    if (typeof path !== "string" || !path) throw new HTTPError(400, "path must be a path in the download tree");
    if (fault === null || fault === undefined) cloud.dlFaults.delete(path.replace(/^\/+/, ""));
    else if (kinds.has(fault)) cloud.dlFaults.set(path.replace(/^\/+/, ""), fault);
    else throw new HTTPError(400, 'fault must be "stall", "truncate" or null');
    sendJSON(res, 200, Object.fromEntries(cloud.dlFaults));
  });
}

// The fault for a path of the tree, if a test set one.
export function dlFault(cloud, rel) {
  return cloud.dlFaults?.get(rel);
}
