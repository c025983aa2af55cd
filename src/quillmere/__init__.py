"""quillmere: circuit design flows over the vlsir schema."""
