"""Many light curves on a Dask cluster: velkstan.scan_file mapped over files.

    python3 dask_scan.py obs1.csv obs2.csv ...

prints the best period of each file. Each worker process scans one curve at a
time on one processor (threads=1): the cluster spreads the curves over the
machine, and the answers are the same as velkstan-scan's for each file.
"""
import sys

from dask.distributed import Client, LocalCluster

import velkstan


def scan_files(paths, workers=4, **options):
    """The velkstan.SearchResult of each path, in the order given."""
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        futures = client.map(velkstan.scan_file, paths, threads=1, **options)
        return client.gather(futures)


if __name__ == "__main__":
    for path, result in zip(sys.argv[1:], scan_files(sys.argv[1:], fmin=0.05, fmax=10)):
        best = result.best
        print("%s: P = %.6f d +- %.2g, G = %.4g" % (path, best.period, best.period_hwhm or float("nan"), best.G))
