"""Fetches one pinned npm package into a temporary folder (npm pack, then unpack)."""
import pathlib
import subprocess
import tarfile
import tempfile


def fetch(name: str, version: str) -> pathlib.Path:
    """Returns the unpacked package folder of name@version; the caller's temporary tree."""
    work = pathlib.Path(tempfile.mkdtemp(prefix=f"ombrix-{name}-"))
    subprocess.run(["npm", "pack", "--silent", f"{name}@{version}"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    archive = next(work.glob("*.tgz"))
    with tarfile.open(archive) as tar:
        tar.extractall(work, filter="data")
    package = work / "package"
    manifest = (package / "package.json").read_text(encoding="utf-8")
    if f'"version": "{version}"' not in manifest:
        raise SystemExit(f"{name}: npm gave another version than {version}")
    return package
