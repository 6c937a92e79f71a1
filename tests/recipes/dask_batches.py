# Recipe (b) of docs/at-scale.md, as written there: dask.distributed maps
# batches of a file list through --files0-from and byte ranges of a big
# file through --bytes, and joins the pieces in order.
import os
import subprocess
import sys

from distributed import Client, LocalCluster


def convert_batch(names):
    """One run for a batch of names: its exit status and its screen."""
    run = subprocess.run(
        ["zarnel", "--quiet", "--files0-from=-", "/cr"],
        input=b"".join(n + b"\0" for n in names),
        capture_output=True, timeout=600)
    return run.returncode, run.stderr


def strip_range(path, start, end):
    """The bytes start..end of path through the filter, as plain bytes."""
    with open(path, "rb") as f:
        f.seek(start)
        piece = f.read(end - start)
    run = subprocess.run(["zarnel", "--bytes", "--quiet", "/cr"],
                         input=piece, capture_output=True, check=True,
                         timeout=600)
    return run.stdout


def main(list_path, big_path, out_path):
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, \
            Client(cluster) as client:
        with open(list_path, "rb") as f:
            names = [n for n in f.read().split(b"\0") if n]
        batches = [names[i:i + 1000] for i in range(0, len(names), 1000)]
        failed = [err for code, err in
                  client.gather(client.map(convert_batch, batches))
                  if code != 0]
        for err in failed:
            sys.stderr.buffer.write(err)

        size = os.path.getsize(big_path)
        step = 1 << 20
        ranges = [(a, min(a + step, size)) for a in range(0, size, step)]
        pieces = client.map(strip_range, [big_path] * len(ranges),
                            [a for a, _ in ranges], [b for _, b in ranges])
        with open(out_path, "wb") as out:
            for piece in client.gather(pieces):  # in the order of the ranges
                out.write(piece)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
