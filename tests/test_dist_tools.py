"""make dist's refusal of a tree whose sdist would take files that git does
not know, on a scratch repository."""

import subprocess

from build_dist import untracked_files


def test_only_files_git_neither_tracks_nor_ignores_stop_the_build(tmp_path):
    def git(*args: str) -> None:
        subprocess.run(["git", *args], cwd=tmp_path, check=True, capture_output=True)

    git("init", "-q")
    files = {
        ".gitignore": "/ignored/\n*.log\n",
        "tracked.txt": "",
        "src/tracked.py": "",
        "ignored/build.o": "",
        "run.log": "",
        "uv.lock": "",
        "src/scratch.py": "",
    }
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    git("add", ".gitignore", "tracked.txt", "src/tracked.py")
    assert untracked_files(tmp_path) == ["src/scratch.py", "uv.lock"]
